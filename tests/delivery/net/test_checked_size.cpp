/*
 * Tests overflow-checked addition. checked_add returns nothing when the exact sum of two unsigned
 * or signed 64-bit values does not fit. A zip directory's unpacked size and a repair plan's
 * damaged compressed bytes fail with a message instead of wrapping around.
 */
#include "checked_size.h"
#include "failure_of.h"
#include "file_check.h"
#include "path_text.h"
#include "zip_directory.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <limits>

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr long long LL_MAX = std::numeric_limits<long long>::max();
constexpr long long LL_MIN = std::numeric_limits<long long>::min();

} // namespace

TEST(CheckedSize, SumsThatDoNotFitGiveNothing)
{
    struct Unsigned {
        std::uint64_t a, b;
        std::optional<std::uint64_t> sum;
    };
    // Sums that reach exactly the maximum fit. One past the maximum fails whichever operand holds
    // the 1. Two halves rounded up give 2^63 + 2^63 = 2^64, which fails.
    const Unsigned unsigned_cases[] = {
        {0, 0, 0},
        {U64_MAX - 1, 1, U64_MAX},
        {U64_MAX, 0, U64_MAX},
        {U64_MAX, 1, std::nullopt},
        {1, U64_MAX, std::nullopt},
        {U64_MAX / 2 + 1, U64_MAX / 2 + 1, std::nullopt},
        {U64_MAX, U64_MAX, std::nullopt},
    };
    for (const Unsigned& c : unsigned_cases) {
        SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
        EXPECT_EQ(checked_add(c.a, c.b), c.sum);
    }
    struct Signed {
        long long a, b;
        std::optional<long long> sum;
    };
    // These cases cover overflow in both directions. LL_MIN + -1 goes below the range, while
    // LL_MIN + LL_MAX = -1 and (LL_MIN + 1) + -1 = LL_MIN stay inside it.
    const Signed signed_cases[] = {
        {LL_MAX - 1, 1, LL_MAX},
        {LL_MAX, 1, std::nullopt},
        {1, LL_MAX, std::nullopt},
        {LL_MAX, LL_MAX, std::nullopt},
        {LL_MIN, -1, std::nullopt},
        {LL_MIN, LL_MAX, -1},
        {-5, 3, -2},
        {LL_MIN + 1, -1, LL_MIN},
    };
    for (const Signed& c : signed_cases) {
        SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
        EXPECT_EQ(checked_add(c.a, c.b), c.sum);
    }
}

// An archive's directory (zip64 sizes run to 2^64 - 1) whose sizes wrap would promise a tiny unpacked size.
TEST(CheckedSize, AZipDirectoryWhoseSizesWrapIsRefused)
{
    struct Case {
        std::vector<std::uint64_t> sizes;
        std::optional<std::uint64_t> unpacked; // nothing: refused
    };
    // An empty directory sums to 0. In {5, U64_MAX - 4, 1}, the first two already add up to 2^64;
    // a wrapped total would come out as just 1.
    const Case cases[] = {
        {{}, 0},
        {{U64_MAX - 10, 10}, U64_MAX},
        {{U64_MAX, 1}, std::nullopt},
        {{U64_MAX / 2 + 1, U64_MAX / 2 + 1}, std::nullopt},
        {{5, U64_MAX - 4, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sizes));
        ZipDirectory directory;
        for (const std::uint64_t size : c.sizes) {
            ZipDirectoryEntry entry;
            // Each entry gets a distinct name (member0, member1, ...), so only the sizes differ
            // between cases.
            entry.name = "member" + std::to_string(directory.entries.size());
            entry.size = size;
            directory.entries.push_back(entry);
        }
        if (c.unpacked) {
            EXPECT_EQ(directory.unpacked_size(), *c.unpacked);
        } else {
            EXPECT_EQ(failure_of([&] { directory.unpacked_size(); }),
                      "The sizes the archive's directory gives add up to more than can be counted.");
        }
    }
}

// The bytes a repair fetches are the damaged members' sizes from the index.
TEST(CheckedSize, RepairBytesThatWrapAreRefused)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Each case adds two files of that compressed size. U64_MAX/2 twice gives U64_MAX - 1, which
    // fits; (U64_MAX/2 + 1) twice gives 2^64, which does not.
    const std::pair<std::uint64_t, std::optional<std::uint64_t>> cases[] = {
        {U64_MAX / 2, U64_MAX - 1},
        {U64_MAX / 2 + 1, std::nullopt},
    };
    for (const auto& [each, total] : cases) {
        SCOPED_TRACE(each);
        RepairPlan plan;
        plan.sources.resize(1);
        for (const char* name : {"a.mpq", "b.mpq"}) {
            ExpectedFile file;
            file.target = to_path(tmp.path()) / name; // missing: damaged
            file.member.name = name;
            file.member.compressed_size = each;
            file.member.size = 1;
            plan.files.push_back(file);
        }
        if (total) {
            EXPECT_EQ(find_damaged_files(plan).compressed_bytes, *total);
        } else {
            EXPECT_EQ(failure_of([&] { find_damaged_files(plan); }),
                      "The sizes the archive index gives add up to more than can be counted.");
        }
    }
}
