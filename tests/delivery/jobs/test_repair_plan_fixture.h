#pragma once

#include "archive_index.h"
#include "sha256.h"
#include "test_home.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

// A member as the index describes it; `bytes` is what its file must hold.
inline IndexedMember indexed(const std::string& name, const std::string& bytes = {}, bool with_sha256 = true)
{
    IndexedMember member;
    member.name = name;
    member.size = bytes.size();
    if (with_sha256) {
        Sha256 sha256;
        sha256.update(bytes.data(), bytes.size());
        member.sha256 = sha256.hex_digest();
    }
    member.crc32 = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    member.method = 8;
    member.compressed_size = bytes.size() / 2 + 1;
    return member;
}

// An empty install folder in a temporary home; `root` is its canonical path.
class InstallFolderTest : public ::testing::Test {
protected:
    TestHome home;
    std::filesystem::path install = home.path("install");
    std::filesystem::path root;
    void SetUp() override
    {
        std::filesystem::create_directories(install);
        root = std::filesystem::weakly_canonical(install);
    }
};
