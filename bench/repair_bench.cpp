// The repair's library pieces on an installed benchmark client, for bench/repair.sh:
//   eh_bench_repair index ARCHIVE INDEX_OUT           writes the archive's index
//   eh_bench_repair check INDEX INSTALL_DIR           prints "seconds files damaged compressed_bytes"
//   eh_bench_repair repair INDEX INSTALL_DIR URL TEMP prints "damaged compressed_bytes bytes_downloaded replaced"
// check and repair list the damaged files' member names on stderr.
#include "archive_index.h"
#include "file_check.h"
#include "launcher_error.h"
#include "member_fetch.h"
#include "path_text.h"
#include "repair_plan.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Arguments are decoded as local 8-bit text before becoming paths.
fs::path path_argument(const char* text)
{
    return to_path(QString::fromLocal8Bit(text));
}

// Reads the whole file; failure throws a LauncherError, which main prints with status 1.
std::string read_text(const fs::path& file)
{
    QFile in(to_qstring(file));
    if (!in.open(QIODevice::ReadOnly))
        throw LauncherError("cannot read " + to_qstring(file).toStdString() + ": " + in.errorString().toStdString());
    return in.readAll().toStdString();
}

// QSaveFile replaces the file only on commit, so a failed write leaves any earlier index in place.
void write_text(const fs::path& file, const std::string& text)
{
    QSaveFile out(to_qstring(file));
    if (!out.open(QIODevice::WriteOnly) || out.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !out.commit())
        throw LauncherError("cannot write " + to_qstring(file).toStdString() + ": " + out.errorString().toStdString());
}

// Plans against a single source built from the parsed index; check passes an empty URL because it
// downloads nothing.
RepairPlan plan_from_index(const fs::path& index_file, const fs::path& install_dir, const std::string& url)
{
    return plan_repair(install_dir, RepairSource{url, parse_archive_index(read_text(index_file)), {}}, {},
                       std::nullopt);
}

// damaged.files holds indexes into plan.files.
void list_damaged(const RepairPlan& plan, const DamagedFiles& damaged)
{
    for (std::size_t file : damaged.files)
        std::fprintf(stderr, "  damaged: %s\n", plan.files[file].member.name.c_str());
}

int index_command(const fs::path& archive, const fs::path& out)
{
    write_text(out, archive_index_text(index_archive(archive)));
    return 0;
}

// The time covers reading the index, planning and checking every file, but not printing the
// damaged list.
int check_command(const fs::path& index_file, const fs::path& install_dir)
{
    const auto start = std::chrono::steady_clock::now();
    const RepairPlan plan = plan_from_index(index_file, install_dir, {});
    const DamagedFiles damaged = find_damaged_files(plan);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    list_damaged(plan, damaged);
    // Output order: seconds, files in the plan, damaged files, compressed bytes of the damaged
    // ones.
    std::printf("%.3f %zu %zu %llu\n", seconds, plan.files.size(), damaged.files.size(),
                static_cast<unsigned long long>(damaged.compressed_bytes));
    return 0;
}

int repair_command(const fs::path& index_file, const fs::path& install_dir, const std::string& url,
                   const fs::path& temp_root)
{
    const RepairPlan plan = plan_from_index(index_file, install_dir, url);
    const DamagedFiles damaged = find_damaged_files(plan);
    list_damaged(plan, damaged);
    // One fetch per archive, so that members lying close together share a request.
    FetchReport total;
    // Damaged files are grouped by plan.files[file].source, so each archive gets one fetch_members
    // call.
    for (std::size_t source = 0; source < plan.sources.size(); ++source) {
        std::vector<MemberToFetch> members;
        for (std::size_t file : damaged.files) {
            if (plan.files[file].source == source)
                members.push_back({plan.files[file].member, plan.files[file].target});
        }
        // An archive with nothing damaged gets no request at all.
        if (members.empty())
            continue;
        MemberFetchOptions options;
        // Size and SHA-256 come from the index, so the fetch is checked against the archive that
        // was indexed.
        options.archive_size = plan.sources[source].index.archive_size;
        options.archive_sha256 = plan.sources[source].index.archive_sha256;
        options.temp_root = temp_root;
        options.root = install_dir;
        const FetchReport report = fetch_members(plan.sources[source].url, members, options);
        // Totals are summed over all archives for the single output line.
        total.bytes_downloaded += report.bytes_downloaded;
        total.files_replaced += report.files_replaced;
    }
    // Output order: damaged files, their compressed bytes, bytes downloaded, files replaced.
    std::printf("%zu %llu %lld %d\n", damaged.files.size(), static_cast<unsigned long long>(damaged.compressed_bytes),
                total.bytes_downloaded, total.files_replaced);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // With no arguments the command is empty, matches nothing and falls through to the usage text.
    const std::string command = argc > 1 ? argv[1] : "";
    // Only LauncherError is caught, giving status 1; a wrong command or argument count gives
    // status 2.
    try {
        if (command == "index" && argc == 4)
            return index_command(path_argument(argv[2]), path_argument(argv[3]));
        if (command == "check" && argc == 4)
            return check_command(path_argument(argv[2]), path_argument(argv[3]));
        // The URL is passed as given; only the file arguments become paths.
        if (command == "repair" && argc == 6)
            return repair_command(path_argument(argv[2]), path_argument(argv[3]), argv[4], path_argument(argv[5]));
    } catch (const LauncherError& error) {
        std::fprintf(stderr, "eh_bench_repair %s: %s\n", command.c_str(), error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: eh_bench_repair index ARCHIVE INDEX_OUT | check INDEX INSTALL_DIR | "
                         "repair INDEX INSTALL_DIR URL TEMP_ROOT\n");
    return 2;
}
