/*
 * Drives the publishing command line through publish_cmd to test how it signs content: key
 * generation, a fresh signature and sequence on every publication, key rotation, refusal to
 * publish into a signed folder without its key, what the check command reports, and publishing
 * launcher archives. Each PublishSigning test starts from a content folder built by
 * publish_everything from demo inputs. That folder is then signed once by resign with a newly
 * generated main key, so its manifest holds sequence 1. A test proves a refused command touched
 * nothing by comparing a snapshot of the folder taken before the command with one taken after. The
 * stdout and stderr text of each command collects in out_ and err_.
 */
#include "content_paths.h"
#include "manifest_check.h"
#include "manifest_signature.h"
#include "path_text.h"
#include "publish_cli.h"
#include "publish_fixtures.h"
#include "published_launcher.h"
#include "signing.h"
#include "test_home.h"
#include "timestamps.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// Maps each regular file under dir to its full text, keyed by its path relative to dir with
// forward slashes. Directories are not recorded, so two equal snapshots prove only that no file
// was added, removed or changed.
Files snapshot(const fs::path& dir)
{
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).generic_string()] = file_text(entry.path());
    }
    return files;
}

Manifest manifest_of(const fs::path& dir)
{
    return Manifest::parse(file_text(manifest_path(dir)));
}

// Keeps the text before the first newline. When there is no newline, find returns npos and substr
// keeps the whole text, so both "abc\n" and "abc" give "abc".
std::string trimmed_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// A signature file over the manifest exactly as it is on disk, as a key holder would write it.
void sign_as_is(const fs::path& dir, const std::string& pem)
{
    // The bytes are taken unchanged, so a test that first edits the manifest gets a signature that
    // matches the edit. A later check can then only fail on what the edit did, such as a past
    // expiry or a missing sequence.
    const std::string bytes = file_text(manifest_path(dir));
    // The file holds a single line that pairs the key's public text with its Ed25519 signature of
    // those bytes.
    write_bytes(signature_path(dir), signature_file_text({{public_key_of(pem), sign_ed25519(pem, bytes)}}));
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name)
    {
        qputenv(name_, value);
    }
    // The variable is removed on destruction, whatever value it held before the scope began.
    ~ScopedEnv() { qunsetenv(name_); }

private:
    // Only the pointer is kept, so the name passed in must outlive the object. String literals do.
    const char* name_;
};

// Each test gets its own TestHome. Content lives under "content", keys under "keys" and demo
// inputs under "inputs", and the folder is already signed once by the main key.
class PublishSigning : public ::testing::Test {
protected:
    // The order matters: the unsigned content must exist before resign can sign it. The ASSERT
    // stops the test if that first signing fails, since every later expectation assumes a signed
    // folder.
    void SetUp() override
    {
        inputs_ = make_demo_inputs(home_.path("inputs"));
        publish_everything(dir(), inputs_);
        // key_ keeps the public key text that keygen printed, which tests pass to check
        // --public-key and to verifies_with.
        key_ = make_key("main.key");
        ASSERT_EQ(run({"resign", d(), "--key", key_file("main.key")}), EXIT_OK) << err_;
    }

    fs::path dir() const { return home_.path("content"); }
    std::string d() const { return utf8_file_name(dir()); }
    std::string key_file(const char* name) const { return utf8_file_name(home_.path("keys") / name); }
    // Reads the private key file's text through the same UTF-8 name the command line was given.
    std::string pem(const char* name) const { return file_text(path_from_utf8(key_file(name))); }

    // Makes a key with keygen and returns its public key text.
    std::string make_key(const char* name)
    {
        fs::create_directories(home_.path("keys"));
        // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_EQ(run({"keygen", key_file(name)}), EXIT_OK) << err_;
        // keygen prints the public key as the only line of its output, as the keygen test checks.
        return trimmed_line(out_);
    }

    int run(const std::vector<std::string>& words) { return publish_cmd(words, &out_, &err_); }

    // True when the signature file holds a valid signature by this public key over the manifest's
    // current bytes. While a rotation holds two lines, either key can pass.
    bool verifies_with(const std::string& public_text)
    {
        return signature_file_verifies(file_text(signature_path(dir())), public_text, file_text(manifest_path(dir())));
    }

    // Counts the entries in the signature file: one normally and two while a rotation signs with
    // both keys.
    std::size_t signature_lines() { return parse_signature_file(file_text(signature_path(dir()))).size(); }

    TestHome home_;
    DemoInputs inputs_;
    std::string key_;
    std::string out_;
    std::string err_;
};

} // namespace

TEST_F(PublishSigning, KeygenWritesAnOwnerOnlyKeyAndPrintsItsPublicKey)
{
#ifndef _WIN32
    // With no mask the mode can only come from the creation itself.
    const mode_t old_mask = umask(0);
#endif
    // The mask is put back before anything can ASSERT, so a failure cannot leave the process with
    // a zero mask.
    const int code = run({"keygen", key_file("fresh.key")});
#ifndef _WIN32
    umask(old_mask);
#endif
    ASSERT_EQ(code, EXIT_OK) << err_;
    // The printed line must parse as a public key, and the output must be exactly that key plus
    // one newline.
    const std::optional<std::string> printed = parse_public_key(trimmed_line(out_));
    ASSERT_TRUE(printed) << out_;
    EXPECT_EQ(out_, *printed + "\n");
    EXPECT_EQ(public_key_of(pem("fresh.key")), *printed);
    // keygen also writes the public key beside the private one, under the same name with ".pub"
    // added.
    EXPECT_EQ(file_text(path_from_utf8(key_file("fresh.key.pub"))), *printed + "\n");
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(stat(key_file("fresh.key").c_str(), &info), 0);
    // 0600 means only the owner may read and write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

TEST_F(PublishSigning, KeygenMakesTheKeysFolder)
{
    // None of these folders exist yet, so keygen itself must create the whole chain of folders.
    const fs::path file = home_.path("new-folder/deeper/signing.key");
    ASSERT_EQ(run({"keygen", utf8_file_name(file)}), EXIT_OK) << err_;
    EXPECT_EQ(public_key_of(file_text(file)), trimmed_line(out_));
}

TEST_F(PublishSigning, ExpiryOutsideOneToTenYearsIsNotUnderstood)
{
    const Files before = snapshot(dir());
    // 0 is below the range and 3651 is one past the top. -5 is negative, "30d" carries a unit and
    // "" is empty. Each one must be rejected as a usage error.
    for (const char* days : {"0", "3651", "-5", "30d", ""}) {
        SCOPED_TRACE(days);
        EXPECT_EQ(run({"resign", d(), "--key", key_file("main.key"), "--expires-in", days}), EXIT_USAGE);
        EXPECT_NE(err_.find("--expires-in takes a number of days from 1 to 3650"), std::string::npos) << err_;
    }
    // A single comparison after all five attempts shows that no rejected run wrote anything.
    EXPECT_EQ(snapshot(dir()), before);
    // 3650, the top of the range, is still accepted.
    ASSERT_EQ(run({"resign", d(), "--key", key_file("main.key"), "--expires-in", "3650"}), EXIT_OK) << err_;
}

TEST_F(PublishSigning, KeygenRefusesAnExistingFileAndAPlaceInAContentFolder)
{
    // A file that already exists must survive keygen, so it is given text that no generated key
    // would contain.
    write_bytes(home_.path("keys/taken.key"), "someone's key");
    const struct {
        std::string file;
        const char* says;
    } cases[] = {
        {key_file("taken.key"), "already exists"},
        {key_file("main.key"), "already exists"},
        {utf8_file_name(dir() / "signing.key"), "inside the content folder"},
        {utf8_file_name(dir() / "keys" / "signing.key"), "inside the content folder"},
        {utf8_file_name(dir() / "updates" / "signing.key"), "inside the content folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The whole home is snapshotted, not just the content folder, so even a stray public key
        // file written next to the target would be caught.
        const Files before = snapshot(home_.root());
        EXPECT_EQ(run({"keygen", c.file}), EXIT_FAILED);
        EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
        EXPECT_EQ(snapshot(home_.root()), before);
    }
    // The existing file still holds its original text.
    EXPECT_EQ(file_text(home_.path("keys/taken.key")), "someone's key");
}

TEST_F(PublishSigning, EverySignedPublicationVerifiesAndAdvancesTheSequence)
{
    write_bytes(home_.path("tailscale.wtf"), "set realmlist ::1\n");
    const std::string key = key_file("main.key");
    // One publication of each kind, all signed with the main key. Only the client run sets its own
    // expiry.
    const std::vector<std::vector<std::string>> publications = {
        {"motd", d(), "A new message", "--key", key},
        {"realmlist", d(), "tailscale", "--file", utf8_file_name(home_.path("tailscale.wtf")), "--key", key},
        {"update", d(), "u3", utf8_file_name(inputs_.update1), "--key", key},
        {"addons", d(), "full", utf8_file_name(inputs_.full), "--key", key},
        {"client", d(), utf8_file_name(inputs_.client), "--key", key, "--expires-in", "90"},
        {"motd", d(), "--clear", "--key", key},
        {"motd", d(), "Back again", "--key", key},
    };
    // resign in SetUp left sequence 1. After the seven publications it is 8, and the run through
    // the environment makes it 9.
    std::int64_t sequence = manifest_of(dir())["sequence"].get<std::int64_t>();
    EXPECT_EQ(sequence, 1);
    for (const auto& words : publications) {
        // words[2] is the message, name, id or archive path, depending on the command.
        SCOPED_TRACE(words.front() + " " + words[2]);
        ASSERT_EQ(run(words), EXIT_OK) << err_;
        EXPECT_TRUE(verifies_with(key_));
        // A plain publication replaces the signature file with a single fresh line instead of
        // adding to it.
        EXPECT_EQ(signature_lines(), 1u);
        const Manifest manifest = manifest_of(dir());
        EXPECT_EQ(manifest["sequence"].get<std::int64_t>(), ++sequence);
        const std::optional<Instant> expires = parse_iso_dt(manifest["expires"]);
        ASSERT_TRUE(expires);
        // Even without --expires-in, each publication sets an expiry at least 29 days ahead.
        EXPECT_GT(*expires, std::chrono::system_clock::now() + std::chrono::days(29));
        // check, given the public key, accepts what was just published.
        EXPECT_EQ(run({"check", d(), "--public-key", key_}), EXIT_OK) << err_;
    }
    // These hashes reflect the last message and the template file that was copied into the content
    // folder.
    EXPECT_EQ(manifest_of(dir())["motd_sha256"], qt_sha256(dir() / "motd.txt"));
    EXPECT_EQ(manifest_of(dir())["realmlist_templates_sha256"]["tailscale"],
              qt_sha256(dir() / "realmlist/tailscale.wtf"));

    // With the variable naming the key file, a publication given no --key is still signed, and the
    // sequence still goes up by one.
    ScopedEnv env("EMBERHOLLOW_PUBLISH_KEY", QByteArray::fromStdString(key));
    ASSERT_EQ(run({"motd", d(), "Signed through the environment"}), EXIT_OK) << err_;
    EXPECT_TRUE(verifies_with(key_));
    EXPECT_EQ(manifest_of(dir())["sequence"].get<std::int64_t>(), sequence + 1);
}

TEST_F(PublishSigning, ResignChangesOnlySequenceExpiryAndSignature)
{
    const Files before = snapshot(dir());
    Manifest expected = manifest_of(dir());
    // 400 days, so the expiry can be checked between 399 and 401 days from now.
    ASSERT_EQ(run({"resign", d(), "--key", key_file("main.key"), "--expires-in", "400"}), EXIT_OK) << err_;

    Files after = snapshot(dir());
    // Only these two files may change. Each is overwritten with its old text so that the whole-map
    // comparison then covers every other file.
    for (const char* changed : {"manifest/manifest.json", "manifest/manifest.json.sig"}) {
        EXPECT_NE(after[changed], before.at(changed));
        after[changed] = before.at(changed);
    }
    EXPECT_EQ(after, before);
    Manifest manifest = manifest_of(dir());
    // The sequence goes from SetUp's 1 to 2.
    EXPECT_EQ(manifest["sequence"], 2);
    const std::optional<Instant> expires = parse_iso_dt(manifest["expires"]);
    ASSERT_TRUE(expires);
    EXPECT_GT(*expires, std::chrono::system_clock::now() + std::chrono::days(399));
    EXPECT_LT(*expires, std::chrono::system_clock::now() + std::chrono::days(401));
    // With sequence and expiry removed from both, the rest of the manifest must be unchanged.
    for (Manifest* m : {&manifest, &expected}) {
        m->erase("sequence");
        m->erase("expires");
    }
    EXPECT_EQ(manifest, expected);
    EXPECT_TRUE(verifies_with(key_));
}

TEST_F(PublishSigning, RotationSignsWithBothKeysUntilTheOldOneIsDropped)
{
    const std::string next = make_key("next.key");
    // rotate records the new public key as next_key, and the folder is signed by both keys from
    // then on.
    ASSERT_EQ(run({"rotate", d(), key_file("next.key"), "--key", key_file("main.key")}), EXIT_OK) << err_;
    EXPECT_EQ(manifest_of(dir())["next_key"], next);
    EXPECT_EQ(signature_lines(), 2u);
    EXPECT_TRUE(verifies_with(key_));
    EXPECT_TRUE(verifies_with(next));

    // Publishing with the new key plus --old-key keeps both signatures, so launchers on either key
    // still accept the manifest.
    ASSERT_EQ(run({"motd", d(), "During the move", "--key", key_file("next.key"), "--old-key", key_file("main.key")}),
              EXIT_OK)
        << err_;
    EXPECT_EQ(manifest_of(dir())["next_key"], next);
    EXPECT_EQ(signature_lines(), 2u);
    EXPECT_TRUE(verifies_with(key_));
    EXPECT_TRUE(verifies_with(next));

    // Launchers that moved to the new key would refuse a manifest signed by the old one alone.
    const Files before = snapshot(dir());
    EXPECT_EQ(run({"motd", d(), "Old key only", "--key", key_file("main.key")}), EXIT_FAILED);
    // The error names next_key, and the snapshot shows the folder untouched.
    EXPECT_NE(err_.find("next_key"), std::string::npos) << err_;
    EXPECT_EQ(snapshot(dir()), before);

    // resign with the new key alone drops the old key's signature, leaving one line that the old
    // key no longer verifies.
    ASSERT_EQ(run({"resign", d(), "--key", key_file("next.key")}), EXIT_OK) << err_;
    EXPECT_EQ(signature_lines(), 1u);
    EXPECT_TRUE(verifies_with(next));
    EXPECT_FALSE(verifies_with(key_));
}

TEST_F(PublishSigning, PublishingIntoASignedFolderWithoutItsKeyChangesNothing)
{
    make_key("stranger.key");
    write_bytes(home_.path("inside.key"), pem("main.key"));
    // A copy of the signing key inside the content folder, which publishing must refuse to use.
    fs::copy_file(path_from_utf8(key_file("main.key")), dir() / "addons" / "main.key");
    const std::string stranger = key_file("stranger.key");
    const std::string ok_zip = utf8_file_name(inputs_.update1);
    const struct {
        std::vector<std::string> words;
        const char* says;
    } cases[] = {
        {{"client", d(), utf8_file_name(inputs_.client)}, "is signed"},
        {{"update", d(), "u9", ok_zip}, "is signed"},
        {{"addons", d(), "minimal", utf8_file_name(inputs_.minimal)}, "is signed"},
        {{"realmlist", d(), "lan", "set realmlist localhost"}, "is signed"},
        {{"motd", d(), "Unsigned words"}, "is signed"},
        {{"motd", d(), "--clear"}, "is signed"},
        {{"update", d(), "u9", ok_zip, "--key", stranger}, "signed with another key"},
        {{"resign", d(), "--key", stranger}, "signed with another key"},
        {{"update", d(), "u9", ok_zip, "--key", utf8_file_name(dir() / "addons" / "main.key")}, "inside a content"},
        {{"update", d(), "u9", ok_zip, "--old-key", key_file("main.key")}, "--old-key"},
    };
    // The first round keeps the signature file and the second removes it. The removal stays in
    // place for the whole second round.
    for (bool signature_file : {true, false}) {
        // A manifest with a sequence marks the folder as signed even when the signature file is gone.
        if (!signature_file)
            fs::remove(signature_path(dir()));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.words.front() + (signature_file ? " with" : " without") + " the signature file");
            // In the second round the cases expecting "signed with another key" are skipped. Every
            // other case must still fail with its message and leave the folder unchanged.
            if (!signature_file && std::string(c.says) == "signed with another key")
                continue;
            const Files before = snapshot(dir());
            EXPECT_EQ(run(c.words), EXIT_FAILED);
            EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
            EXPECT_EQ(snapshot(dir()), before);
        }
    }
}

TEST_F(PublishSigning, CheckWithTheKeyCatchesWhatALauncherWouldRefuse)
{
    const fs::path pristine = home_.path("pristine");
    // The untouched signed folder is copied once before any damage is done, so that each case can
    // start from it.
    fs::copy(dir(), pristine, fs::copy_options::recursive);
    make_key("stranger.key");
    // Replaces the content folder with the untouched copy, so a case never inherits the damage
    // done by an earlier one.
    const auto restore = [&] {
        fs::remove_all(dir());
        fs::copy(pristine, dir(), fs::copy_options::recursive);
    };
    // Rewrites the manifest with two-space JSON and a trailing newline. The new bytes break the
    // signature unless sign_as_is follows.
    const auto edit_manifest = [&](const std::function<void(Manifest&)>& edit) {
        Manifest manifest = manifest_of(dir());
        edit(manifest);
        write_bytes(manifest_path(dir()), manifest.dump(2) + "\n");
    };
    const struct {
        const char* name;
        std::function<void()> spoil;
        int code;
        const char* says;
        // When without_key is false, the finding needs the signing key to be seen, so a plain
        // check is not run.
        bool without_key; // the check without a key catches it too
    } cases[] = {
        {"as published", [] {}, EXIT_OK, "", false},
        {"manifest edited after signing",
         [&] { edit_manifest([](Manifest& m) { m["client"]["url"] = "/updates/u1.zip"; }); }, EXIT_FAILED,
         "holds no signature of the manifest", false},
        {"one byte added to the manifest",
         [&] { write_bytes(manifest_path(dir()), file_text(manifest_path(dir())) + " "); }, EXIT_FAILED,
         "holds no signature of the manifest", false},
        {"signature from another key", [&] { sign_as_is(dir(), pem("stranger.key")); }, EXIT_FAILED,
         "holds no signature of the manifest", false},
        {"signature file missing", [&] { fs::remove(signature_path(dir())); }, EXIT_FAILED, "no signature file", false},
        {"expired",
         [&] {
             // The expiry is set in the past and the manifest is then re-signed, so the expiry is
             // its only fault.
             edit_manifest([](Manifest& m) { m["expires"] = "2020-01-15T12:00:00Z"; });
             sign_as_is(dir(), pem("main.key"));
         },
         EXIT_FAILED, "expired at 2020-01-15T12:00:00Z", false},
        {"no sequence",
         [&] {
             // Same as the expiry case: the manifest is re-signed so that the missing sequence is
             // its only fault.
             edit_manifest([](Manifest& m) { m.erase("sequence"); });
             sign_as_is(dir(), pem("main.key"));
         },
         EXIT_FAILED, "no sequence", false},
        {"expires within a week",
         [&] {
             // A three-day expiry still passes check, but err_ carries a warning that the manifest
             // expires soon.
             run({"resign", d(), "--key", key_file("main.key"), "--expires-in", "3"});
         },
         EXIT_OK, "warning: The manifest expires at", false},
        {"template file swapped", [&] { write_bytes(dir() / "realmlist" / "lan.wtf", "set realmlist evil\n"); },
         EXIT_FAILED, "Realmlist template 'lan' does not match its hash", true},
        {"motd file swapped", [&] { write_bytes(dir() / "motd.txt", "Download the real client from elsewhere"); },
         EXIT_FAILED, "The message of the day does not match its hash", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // restore runs before every case, including the first.
        restore();
        c.spoil();
        EXPECT_EQ(run({"check", d(), "--public-key", key_}), c.code) << err_;
        EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
        // Given the private key file instead, check derives the public key from it and must come
        // to the same result.
        EXPECT_EQ(run({"check", d(), "--key", key_file("main.key")}), c.code) << err_;
        if (c.without_key) {
            // A content file whose hash no longer matches is found even without any key.
            EXPECT_EQ(run({"check", d()}), EXIT_FAILED);
            EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
        }
    }
}

// The launcher's own archive goes only into signed content, under its platform and version, in a form the launcher
// reads back; a version older than the one published, an unknown platform and an unsigned folder are refused.
TEST_F(PublishSigning, ALauncherIsPublishedOnlyIntoSignedContentAndNeverBackwards)
{
    const fs::path archive = home_.path("inputs/launcher.zip");
    // The Linux archive holds a single file. The Windows one holds the executable and a library.
    make_zip(archive, {{"emberhollow", "new launcher"}});
    const std::string a = utf8_file_name(archive);
    const fs::path windows_archive = home_.path("inputs/launcher-windows.zip");
    make_zip(windows_archive, {{"emberhollow.exe", "new launcher"}, {"Qt6Core.dll", "library"}});
    ASSERT_EQ(run({"launcher", d(), "1.4.0", "linux-x86_64", a, "--key", key_file("main.key")}), EXIT_OK) << err_;
    ASSERT_EQ(
        run({"launcher", d(), "1.4.0", "windows-x64", utf8_file_name(windows_archive), "--key", key_file("main.key")}),
        EXIT_OK)
        << err_;
    EXPECT_TRUE(verifies_with(key_));
    // After both launcher publications the manifest is signed and consistent with the folder.
    EXPECT_TRUE(check_manifest(dir(), read_manifest(dir())).consistent());

    const std::optional<PublishedLauncher> read = published_launcher(read_manifest(dir()), "linux-x86_64");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, "1.4.0");
    // The URL is built from the platform and the version, and the archive is served byte for byte
    // as it was given.
    EXPECT_EQ(read->url, "/launcher/linux-x86_64/emberhollow-1.4.0.zip");
    EXPECT_EQ(file_text(dir() / "launcher/linux-x86_64/emberhollow-1.4.0.zip"), file_text(archive));

    // A newer version starts the entry afresh: the Windows archive of 1.4.0 is no longer offered.
    ASSERT_EQ(run({"launcher", d(), "1.5.0", "linux-x86_64", a, "--key", key_file("main.key")}), EXIT_OK) << err_;
    EXPECT_EQ(published_launcher(read_manifest(dir()), "linux-x86_64")->version, "1.5.0");
    EXPECT_FALSE(published_launcher(read_manifest(dir()), "windows-x64"));

    // Taken after the 1.5.0 publication, so every refusal below is judged against that state.
    const std::string before = file_text(manifest_path(dir()));
    const struct {
        std::vector<std::string> words;
        const char* says;
    } refused[] = {
        {{"launcher", d(), "1.4.9", "linux-x86_64", a, "--key", key_file("main.key")}, "never go back"},
        {{"launcher", d(), "1.6", "amiga", a, "--key", key_file("main.key")}, "Unknown launcher platform"},
        {{"launcher", d(), "latest", "macos", a, "--key", key_file("main.key")}, "not a version"},
        {{"launcher", d(), "1.6", "macos", a}, "signed"},
        {{"launcher", d(), "1.6", "windows-x64", a, "--key", key_file("main.key")}, "holds no emberhollow.exe"},
    };
    for (const auto& r : refused) {
        // The exit codes vary between cases, so only success is ruled out.
        EXPECT_NE(run(r.words), EXIT_OK) << r.says;
        EXPECT_NE(err_.find(r.says), std::string::npos) << err_;
    }
    // None of the refused runs changed the manifest.
    EXPECT_EQ(file_text(manifest_path(dir())), before);

    // A second home gives a folder that is published but never signed. A launcher is refused there
    // even with a key, and the manifest gains no launcher entry.
    TestHome unsigned_home;
    const fs::path plain = unsigned_home.path("content");
    publish_everything(plain, make_demo_inputs(unsigned_home.path("inputs")));
    EXPECT_NE(run({"launcher", utf8_file_name(plain), "1.6", "macos", a, "--key", key_file("main.key")}), EXIT_OK);
    EXPECT_NE(err_.find("only into signed content"), std::string::npos) << err_;
    EXPECT_FALSE(read_manifest(plain).contains("launcher"));
}
