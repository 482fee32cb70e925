/*
 * Tests for the settings store, which covers load_config, save_config and update_config working on
 * the file at locations().CONFIG_PATH under the fixture's TestHome. The tests cover a missing
 * file, a malformed file and a file that cannot be opened, all of which load as an empty object.
 * They check when the old bytes are kept in config.json.unreadable before a save replaces them.
 * They also check the exact text a save writes, that key order and foreign keys survive, that
 * temporary files from an interrupted save are removed, that save errors reach the caller, and
 * that two threads calling update_config lose no key. The last two tests need no files.
 */
#include "config_store.h"
#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"
#include "test_home.h"

#include <gtest/gtest.h>

#include <thread>

#ifdef Q_OS_UNIX
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// gtest builds a fresh fixture for each test, so each test gets its own TestHome.
class ConfigStore : public ::testing::Test {
protected:
    TestHome home;
    // Returns the raw bytes, not parsed settings. This lets a test check that a load left the file
    // untouched and that a save wrote one exact layout.
    std::string file_text() const { return read_bytes(locations().CONFIG_PATH); }
};

} // namespace

// With no file, a load must neither fail nor create one.
TEST_F(ConfigStore, MissingFileReadsEmptyAndWritesNothing)
{
    EXPECT_EQ(load_config(), Settings::object());
    EXPECT_FALSE(std::filesystem::exists(locations().CONFIG_PATH));
}

TEST_F(ConfigStore, UnusableFilesReadEmptyAndNextSaveReplacesThem)
{
    // Malformed JSON, an array, a bare string, an object with leading bytes in front of it, and an
    // empty file. Each one must load as an empty object.
    const std::string cases[] = {"{not json", "[1, 2]", "\"text\"", "\xEF\xBB\xBF{\"wow_path\": \"x\"}", ""};
    for (const std::string& content : cases) {
        SCOPED_TRACE(content);
        write_bytes(locations().CONFIG_PATH, content);
        EXPECT_EQ(load_config(), Settings::object());
        // A load never writes, even when it rejects the content. Only the save below may replace
        // the file.
        EXPECT_EQ(file_text(), content) << "reading must not change the file";
        save_config(Settings{{"profile", "full"}});
        // Two-space indent and a trailing newline. The result is the same whatever the file held
        // before.
        EXPECT_EQ(file_text(), "{\n  \"profile\": \"full\"\n}\n");
    }
}

TEST_F(ConfigStore, UnreadableFileIsKeptBeforeTheFirstSaveOverIt)
{
    // Each loop round first overwrites this copy with "an older copy". That way the check after
    // the first save can tell a fresh copy from one left over by an earlier round.
    const fs::path copy = locations().CONFIG_DIR / "config.json.unreadable";
    const std::string keys = "\"wow_path\": \"/games/wow\", \"profile\": \"full\", \"profile_locked\": true";
    // Each text holds real settings that load_config must still reject. The list has bad escapes,
    // a value cut off midway, a raw byte outside the expected encoding, leading bytes, an array
    // wrapper, and zero bytes. The zero-byte case is built with an explicit length, since a C
    // string literal would end at the first zero.
    const std::string unreadable[] = {
        "{" + keys + ", \"last_motd\": \"\\ud800\"}\n",
        "{" + keys + ", \"applied_updates\": {\"u1\": \"2025-03-01T1",
        "{" + keys + ", \"last_motd\": \"caf\xE9\"}\n",
        "\xEF\xBB\xBF{" + keys + "}\n",
        "[{" + keys + "}]",
        std::string("{\0\0\0\0", 5),
    };
    const Settings first{{"wow_path", "/new"}};
    const Settings second{{"wow_path", "/newer"}, {"profile", "minimal"}};
    // Both ways of saving must behave alike. So every content is tried through save_config and
    // through an update_config that replaces the whole map.
    for (const bool through_update : {false, true}) {
        for (const std::string& old_bytes : unreadable) {
            SCOPED_TRACE(::testing::PrintToString(old_bytes) + (through_update ? " update_config" : " save_config"));
            write_bytes(copy, "an older copy");
            write_bytes(locations().CONFIG_PATH, old_bytes);
            EXPECT_EQ(load_config(), Settings::object());
            auto save = [&](const Settings& map) {
                if (through_update)
                    update_config([&](Settings& s) { s = map; });
                else
                    save_config(map);
            };
            save(first);
            // The first save over an unreadable file puts its exact bytes into the copy, replacing
            // "an older copy", and then writes the new settings.
            EXPECT_EQ(read_bytes(copy), old_bytes);
            EXPECT_EQ(file_text(), settings_file_text(first));
            // The file now holds `first`, which reads back, so this save has nothing to keep and
            // must leave the copy alone.
            save(second);
            EXPECT_EQ(read_bytes(copy), old_bytes) << "a later save keeps the copy of what was lost";
            EXPECT_EQ(file_text(), settings_file_text(second));
        }
    }
}

TEST_F(ConfigStore, FileThatCannotBeOpenedIsMovedAside)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows has no permission bit that keeps a file's owner from reading it";
#else
    const std::string old_bytes = "{\"wow_path\": \"/games/wow\"}";
    write_bytes(locations().CONFIG_PATH, old_bytes);
    // With every permission bit cleared, the file exists but cannot be opened. The expected
    // outcome matches unparseable content: an empty load and a copy moved aside.
    fs::permissions(locations().CONFIG_PATH, fs::perms::none);
    const auto read_and_save = [] {
        // True only when the load returned an empty object and the save did not throw. The comma
        // operator turns the void save into true.
        return load_config() == Settings::object() && (save_config(Settings{{"profile", "full"}}), true);
    };
#ifdef Q_OS_UNIX
    if (geteuid() == 0) {
        // The super-user opens any file: read and save as an ordinary user, in a child process.
        for (fs::path dir = locations().CONFIG_DIR; dir != home.root().parent_path(); dir = dir.parent_path())
            fs::permissions(dir, fs::perms::all);
        // The folders from CONFIG_DIR up to and including the home root were opened to all above,
        // so the child can reach and write the config folder. The child drops its group before its
        // user, because after setuid it could no longer change group.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = false;
            // Any exception is caught so the child always leaves through _exit with a status the
            // parent can read. _exit also skips the atexit handlers and stream flushes that belong
            // to the parent's test run.
            try {
                ok = setgid(65534) == 0 && setuid(65534) == 0 && read_and_save();
            } catch (...) {
            }
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        // Waits for this exact child. A nonzero status means the read or the save as the ordinary
        // user failed.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reading or saving as an ordinary user failed";
    } else
#endif
    {
        ASSERT_TRUE(read_and_save());
    }
    const fs::path copy = locations().CONFIG_DIR / "config.json.unreadable";
    // The copy may keep the original's empty permissions, so the owner is given read and write
    // before its bytes are compared.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_bytes(copy), old_bytes);
    // Once the unopenable file is out of the way, the saved settings load normally.
    EXPECT_EQ(load_config(), (Settings{{"profile", "full"}}));
#endif
}

TEST_F(ConfigStore, NothingToKeepMakesNoCopy)
{
    const fs::path copy = locations().CONFIG_DIR / "config.json.unreadable";
    // No file, an empty file and two readable objects. None of them holds anything that would be
    // lost, so neither update_config nor save_config may create the copy.
    for (const char* old_bytes : {static_cast<const char*>(nullptr), "", "{\"wow_path\": \"/w\"}", "{}"}) {
        SCOPED_TRACE(old_bytes ? old_bytes : "no file");
        fs::remove(locations().CONFIG_PATH);
        if (old_bytes)
            write_bytes(locations().CONFIG_PATH, old_bytes);
        update_config([](Settings& s) { s["profile"] = "full"; });
        save_config(Settings{{"profile", "minimal"}});
        EXPECT_FALSE(fs::exists(copy));
    }
}

TEST_F(ConfigStore, SaveClearsTemporaryFilesOfAKilledSave)
{
    const fs::path dir = locations().CONFIG_DIR;
    // Names of "config.json." plus exactly six letters or digits count as leftovers and must go.
    // The others differ in length, in a character, in the base name or by the missing dot, and
    // must stay byte for byte. So must the copy of an unreadable file.
    const char* strays[] = {"config.json.AbC123", "config.json.zzzzzz"};
    const char* others[] = {"config.json.unreadable", "config.json.bak",   "config.json.AbC12", "config.json.AbC1234",
                            "config.json.AbC-12",     "other.json.AbC123", "config.jsonAbC1234"};
    for (const char* name : strays)
        write_bytes(dir / name, "{\"wow_path\": \"/half");
    for (const char* name : others)
        write_bytes(dir / name, "keep");
    save_config(Settings{{"profile", "full"}});
    for (const char* name : strays)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : others)
        EXPECT_EQ(read_bytes(dir / name), "keep") << name;
}

TEST_F(ConfigStore, FileFormat)
{
    Settings s = Settings::object();
    s["wow_path"] = "/games/wow";
    s["profile_locked"] = true;
    s["applied_updates"] = Settings::object();
    s["list"] = Settings::array();
    s["last_motd"] = "caf\xC3\xA9 \xF0\x9F\x98\x80";
    s["nothing"] = nullptr;
    s["nested"] = {{"a", 1}, {"b", false}};
    save_config(s);
    EXPECT_EQ(file_text(), "{\n"
                           "  \"wow_path\": \"/games/wow\",\n"
                           "  \"profile_locked\": true,\n"
                           "  \"applied_updates\": {},\n"
                           "  \"list\": [],\n"
                           "  \"last_motd\": \"caf\\u00e9 \\ud83d\\ude00\",\n"
                           "  \"nothing\": null,\n"
                           "  \"nested\": {\n"
                           "    \"a\": 1,\n"
                           "    \"b\": false\n"
                           "  }\n"
                           "}\n");
    // The escaped text reads back to an equal map.
    EXPECT_EQ(load_config(), s);
}

TEST_F(ConfigStore, KeyOrderAndUnknownKeysSurvive)
{
    // The file is hand-written, with keys in no sorted order and keys the launcher never uses.
    write_bytes(locations().CONFIG_PATH, R"({"zeta": {"x": [1, "y"]}, "profile": "minimal", "alpha": 3})");
    update_config([](Settings& s) {
        s["profile"] = "full";
        s["wow_path"] = "/w";
    });
    const Settings s = load_config();
    std::vector<std::string> keys;
    for (const auto& item : s.items())
        keys.push_back(item.key());
    // Existing keys keep their places even when one of them changes. The new key goes last, not
    // into sorted position.
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "profile", "alpha", "wow_path"}));
    EXPECT_EQ(s["zeta"], Settings::parse(R"({"x": [1, "y"]})"));
    EXPECT_EQ(s["profile"], "full");
}

TEST_F(ConfigStore, SaveFailureIsRaised)
{
    // A file where the settings folder should be.
    std::filesystem::create_directories(locations().CONFIG_DIR.parent_path());
    write_bytes(locations().CONFIG_DIR, "in the way");
    // No folder can be created through a regular file. The failure must reach the caller as a
    // LauncherError.
    EXPECT_THROW(save_config(Settings{{"a", 1}}), LauncherError);
}

TEST_F(ConfigStore, ConcurrentChangesKeepEveryKey)
{
    // Each thread adds 40 keys of its own through read-modify-write updates. If one thread's save
    // overwrote the other's, the count would fall below 80.
    constexpr int kRounds = 40;
    auto writer = [](const std::string& prefix) {
        for (int i = 0; i < kRounds; ++i)
            update_config([&](Settings& s) { s[prefix + std::to_string(i)] = i; });
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    EXPECT_EQ(load_config().size(), 2u * kRounds);
}

// A list of ids becomes an object mapping each id to null, with a number id turned into its text.
// An object passes through unchanged, and any other value becomes an empty object.
TEST(AppliedUpdates, LegacyAndUnusableValues)
{
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"(["a", "b"])", R"({"a": null, "b": null})"},
        {R"([7, "x"])", R"({"7": null, "x": null})"},
        {R"({"u1": "2025-03-01T12:00:00+00:00", "u2": null})", R"({"u1": "2025-03-01T12:00:00+00:00", "u2": null})"},
        {"42", "{}"},
        {"null", "{}"},
        {R"("text")", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(applied_updates_from(Settings::parse(c.json)), Settings::parse(c.expected));
    }
}

// False, numeric zero, an empty string, an empty array, an empty object and null read as false.
// Everything else reads as true, including -2.5, [0] and an object whose only value is null.
TEST(SettingsTruthy, TruthValues)
{
    for (const char* yes : {"true", "1", "-2.5", R"("x")", "[0]", R"({"a": null})"}) {
        SCOPED_TRACE(yes);
        EXPECT_TRUE(settings_truthy(Settings::parse(yes)));
    }
    for (const char* no : {"false", "0", "0.0", R"("")", "[]", "{}", "null"}) {
        SCOPED_TRACE(no);
        EXPECT_FALSE(settings_truthy(Settings::parse(no)));
    }
}
