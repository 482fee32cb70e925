/*
 * Helpers shared by the publish tool's tests: they build zip archives and file trees as inputs,
 * run the tool in-process while capturing what it prints, and publish a complete demo content
 * folder. The gtest assertions inside these void helpers return only from the helper, so a caller
 * continues after a failed assertion and must check for itself if it needs to stop.
 * publish_everything and publish_client_files both start with init, which the other commands
 * expect to have run.
 */
#include "publish_fixtures.h"

#include "path_text.h"
#include "publish_cli.h"
#include "test_home.h"
#include "zip_builder.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

void make_zip(const std::filesystem::path& path, const ZipMembers& members)
{
    std::filesystem::create_directories(path.parent_path());
    int error = 0;
    // ZIP_TRUNCATE empties an existing archive at this path, so each call writes the members given
    // and no others.
    zip_t* archive = zip_open(utf8_file_name(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : members) {
        // A name ending in "/", such as "WoW-3.3.5/", becomes a folder entry and its content
        // string is ignored.
        if (!name.empty() && name.back() == '/') {
            ASSERT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
            continue;
        }
        // The archive reads the buffer only at close, so it gets a copy it frees itself.
        void* copy = std::malloc(content.size() ? content.size() : 1);
        std::memcpy(copy, content.data(), content.size());
        // The final 1 hands the buffer to libzip to free; ZIP_FL_OVERWRITE means a repeated name
        // keeps the later content.
        zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

std::string qt_sha256(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    // An unreadable file gives an empty string, which never equals a 64-digit lowercase hex hash.
    if (!file.open(QIODevice::ReadOnly))
        return "";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex().toStdString();
}

std::string file_text(const std::filesystem::path& path)
{
    // Read in binary mode so the bytes compare exactly; a file that cannot be opened yields an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A null `out` or `err` discards that stream; the result is run_publish's exit code.
int publish_cmd(const std::vector<std::string>& words, std::string* out, std::string* err)
{
    std::ostringstream out_stream;
    std::ostringstream err_stream;
    const int code = run_publish(words, out_stream, err_stream);
    if (out)
        *out = out_stream.str();
    if (err)
        *err = err_stream.str();
    return code;
}

DemoInputs make_demo_inputs(const std::filesystem::path& folder)
{
    DemoInputs inputs{folder / "client-in.zip", folder / "u1-in.zip", folder / "u2-in.zip", folder / "minimal-in.zip",
                      folder / "full-in.zip"};
    // The client sits in one top folder with its own folder entry; update2 carries a new patch-4
    // content so that a later update overrides an earlier one.
    make_zip(inputs.client, {{"WoW-3.3.5/", ""},
                             {"WoW-3.3.5/Wow.exe", "client exe"},
                             {"WoW-3.3.5/Data/common.MPQ", std::string(5000, 'c')},
                             {"WoW-3.3.5/Data/enUS/locale-enUS.MPQ", "locale"}});
    make_zip(inputs.update1, {{"Data/patch-4.MPQ", "patch four"}});
    make_zip(inputs.update2, {{"Data/patch-5.MPQ", "patch five"}, {"Data/patch-4.MPQ", "patch four, fixed"}});
    make_zip(inputs.minimal, {{"Interface/AddOns/Core/Core.toc", "## Title: Core"}});
    make_zip(inputs.full, {{"Interface/AddOns/Core/Core.toc", "## Title: Core"},
                           {"Interface/AddOns/Maps/Maps.toc", "## Title: Maps"}});
    return inputs;
}

void publish_everything(const std::filesystem::path& dir, const DemoInputs& in)
{
    const std::string d = utf8_file_name(dir);
    const std::vector<std::vector<std::string>> commands = {
        {"init", d},
        {"client", d, utf8_file_name(in.client)},
        {"update", d, "u1", utf8_file_name(in.update1), "--name", "Patch 4", "--released-at",
         "2025-03-01T10:00:00+00:00"},
        {"update", d, "u2", utf8_file_name(in.update2), "--released-at", "2025-03-02T10:00:00+00:00"},
        {"addons", d, "minimal", utf8_file_name(in.minimal)},
        {"addons", d, "full", utf8_file_name(in.full)},
        {"realmlist", d, "lan", "set realmlist 127.0.0.1"},
        {"realmlist", d, "tailscale", "set realmlist localhost"},
        {"motd", d, "Welcome to Emberhollow"},
    };
    // EXPECT rather than ASSERT lets the remaining commands run after one fails, and the trace
    // names the failing command by its first word.
    for (const auto& words : commands) {
        std::string err;
        SCOPED_TRACE(words.front());
        EXPECT_EQ(publish_cmd(words, nullptr, &err), EXIT_OK) << err;
    }
}

void write_tree(const std::filesystem::path& root, const Files& files)
{
    std::filesystem::create_directories(root);
    for (const auto& [name, bytes] : files)
        write_bytes(root / path_from_utf8(name), bytes);
}

std::string changed_at(std::string bytes, std::size_t at, const std::string& run)
{
    // The run overwrites bytes in place, e.g. "abcdefghij" at 2 with "XY" gives "abXYefghij"; an
    // `at` past the end makes std::string::replace throw.
    bytes.replace(at, run.size(), run);
    return bytes;
}

void publish_client_files(const std::filesystem::path& dir, const std::filesystem::path& archive, const Files& files,
                          const std::string& top)
{
    std::vector<ZipMember> members;
    // With a top folder "WoW" every name gets "WoW/" in front and a folder entry comes first;
    // without one names stay at the top.
    const std::string prefix = top.empty() ? "" : top + "/";
    if (!top.empty())
        members.push_back({prefix, ""});
    for (const auto& [name, bytes] : files)
        members.push_back({prefix + name, bytes, ZipMember::Kind::file, name.find(".MPQ") != std::string::npos});
    build_zip(archive, members);
    ASSERT_EQ(publish_cmd({"init", utf8_file_name(dir)}), EXIT_OK);
    std::string err;
    ASSERT_EQ(publish_cmd({"client", utf8_file_name(dir), utf8_file_name(archive)}, nullptr, &err), EXIT_OK) << err;
}
