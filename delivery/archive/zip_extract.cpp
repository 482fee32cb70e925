/*
 * Unpacks a zip archive on disk into a folder through a staging step, and reads single members
 * from an archive file at known offsets. safe_extract_zip reads every member's name and link flag,
 * lets plan_archive pick targets and folders, checks each planned member can be read, stages every
 * target with FileCommit, writes the data on one or two threads, then writes executable members
 * last on the calling thread and commits. The writers share a Halt, so a job stop or the first
 * writer's failure ends the other one, and only the first real error is rethrown.
 * unpack_members_from_file feeds the raw bytes at each member's offset into a StagedMember,
 * finishing each member before the next.
 */
#include "zip_extract.h"

#include "checked_size.h"
#include "delivery_log.h"
#include "file_commit.h"
#include "file_open.h"
#include "launcher_error.h"
#include "locations.h"
#include "member_targets.h"
#include "page_buffer.h"
#include "path_text.h"
#include "staged_member.h"
#include "thread_start.h"
#include "zip_file_source.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Blocks read from an archive on disk for the member reader.
constexpr std::size_t READ_BLOCK_SIZE = 262144;
// Measured: 64 KiB writes stay in the CPU cache; 256 KiB or 1 MiB writes cost the kernel several times more.
constexpr std::size_t WRITE_BLOCK_SIZE = 65536;
// Below this much data a second thread costs more than it saves.
constexpr zip_uint64_t PARALLEL_THRESHOLD = 8 * 1048576;
// A Unix-made member keeps its st_mode in the upper 16 bits of its external attributes; this mask
// keeps the file-type bits, and UNIX_SYMLINK is the type of a symbolic link.
constexpr zip_uint32_t UNIX_TYPE_MASK = 0170000;
constexpr zip_uint32_t UNIX_SYMLINK = 0120000;

// index is the member's position in the archive's directory; target is its final path and staged
// the path FileCommit gives for writing it; size is the unpacked size from zip_stat, 0 when it
// isn't reported.
struct Member {
    zip_uint64_t index = 0;
    std::string name;
    fs::path target;
    fs::path staged;
    zip_uint64_t size = 0;
    bool executable = false;
};

// Why the writers stop early: the job's stop request, or a failure in the other writer.
struct Halt {
    // The job's stop flag, checked before each member and before each block a writer reads.
    const StopFlag* job = nullptr;
    // Set by the writer that records the first error; atomic because the other writer reads it
    // without taking the error mutex.
    std::atomic<bool> failed{false};
};

// Thrown in a writer that stops because the other one failed; the other one's error is what counts.
struct OtherWriterFailed {};

// Called before opening each member and before each block, so a stop or the other writer's failure
// ends a writer within one block of output.
void check_halt(const Halt& halt)
{
    throw_if_stopped(halt.job);
    if (halt.failed)
        throw OtherWriterFailed{};
}

// Turns a libzip error code into its message through a temporary zip_error_t, which is released
// before returning.
std::string zip_message(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// zip_discard closes the archive without writing any change back, which fits a handle only read
// from.
struct ZipCloser {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

ZipHandle open_archive(const fs::path& archive)
{
    return ZipHandle(open_zip_for_reading(archive));
}

// errno is read at once, before the message is built, since the string and path conversions could
// change it.
std::string write_error(const fs::path& path)
{
    const int code = errno;
    return "Cannot write " + to_qstring(path).toStdString() + ": " + errno_text(code);
}

// Only members whose recorded host system is Unix carry a mode in the upper 16 bits; any other
// member, or one whose attributes can't be read, counts as not a link. Example: attributes
// 0xA1FF0000 shift to 0xA1FF, masked to 0xA000, which equals 0120000, so the member is a link.
bool is_symlink_member(zip_t* zip, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0)
        return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & UNIX_TYPE_MASK) == UNIX_SYMLINK;
}

// Fails, before anything is written, for members this reader can't unpack.
void check_readable(zip_t* zip, zip_uint64_t index, const std::string& name, zip_uint64_t& size)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, index, 0, &stat) != 0)
        throw LauncherError(name + ": " + zip_strerror(zip));
    // An encrypted member fails with libzip's no-password message, since no password is ever given
    // to the archive.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        throw LauncherError(name + ": " + zip_message(ZIP_ER_NOPASSWD));
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(stat.comp_method, 0))
        throw LauncherError(name + ": " + zip_message(ZIP_ER_COMPNOTSUPP));
    // A size zip_stat didn't report counts as 0; the size only steers the thread count, the
    // balance of the shares and the logged total.
    size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
}

// Writes one member to `file`, in the staging folder.
void extract_member(zip_t* zip, const Member& member, const fs::path& file, PageBuffer& buffer, const Halt& halt)
{
    // Checked before the member is opened, so a stop set between members opens nothing more.
    check_halt(halt);
    zip_file_t* in = zip_fopen_index(zip, member.index, 0);
    if (!in)
        throw LauncherError(member.name + ": " + zip_strerror(zip));
    // Both guards close their file on every throw from here on.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in_guard(in, &zip_fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(open_file(file, "wb"), &std::fclose);
    if (!out)
        throw LauncherError(write_error(file));
    // Unbuffered: each fwrite of the buffer goes to the system as one write of up to
    // WRITE_BLOCK_SIZE bytes instead of being regrouped by stdio.
    std::setvbuf(out.get(), nullptr, _IONBF, 0);
    for (;;) {
        check_halt(halt);
        // zip_fread returns up to buffer.size() unpacked bytes; 0 marks the member's end and a
        // negative value a read or decompression error.
        const zip_int64_t got = zip_fread(in, buffer.data(), buffer.size());
        if (got < 0)
            throw LauncherError(member.name + ": " + zip_file_strerror(in));
        if (got == 0)
            break;
        const auto size = static_cast<std::size_t>(got);
        if (std::fwrite(buffer.data(), 1, size, out.get()) != size)
            throw LauncherError(write_error(file));
    }
    // release() hands the FILE to fclose so the guard won't close it a second time; a failing
    // close is reported as a write failure.
    if (std::fclose(out.release()) != 0)
        throw LauncherError(write_error(file));
}

// Two roughly equal shares by size, each for its own thread and archive handle.
std::vector<std::vector<Member>> shares(std::vector<Member> files, unsigned count)
{
    // Greedy balance: members largest first, each to the share with the least load so far, every
    // member also weighing 4096 so shares of many tiny files even out. stable_sort keeps directory
    // order among equal sizes. Example with two shares and 10, 6 and 5 MiB: 10 goes to share 0, 6
    // to share 1, and 5 to share 1, whose load is still lighter.
    std::vector<std::vector<Member>> out(count);
    std::vector<zip_uint64_t> load(count, 0);
    std::stable_sort(files.begin(), files.end(), [](const Member& a, const Member& b) { return a.size > b.size; });
    for (Member& member : files) {
        const auto lightest = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        load[lightest] += member.size + 4096;
        out[lightest].push_back(std::move(member));
    }
    return out;
}

} // namespace

void safe_extract_zip(const fs::path& archive, const fs::path& dest, const StopFlag* stop, bool names_ignore_case,
                      bool flatten_client)
{
    throw_if_stopped(stop);
    ZipHandle zip = open_archive(archive);

    // Names are gathered in directory order so the plan's files can name members by index.
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    std::vector<std::string> names;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const char* raw = zip_get_name(zip.get(), index, 0);
        if (!raw)
            throw LauncherError(zip_strerror(zip.get()));
        names.emplace_back(raw);
    }
    // One flag per member, in the same order as names.
    std::vector<bool> symlinks;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index)
        symlinks.push_back(is_symlink_member(zip.get(), index));
    const ArchivePlan plan = plan_archive(dest, names, symlinks, names_ignore_case, flatten_client);

    std::vector<Member> work;
    std::vector<Member> last;
    zip_uint64_t total = 0;
    for (const PlannedFile& file : plan.files) {
        // Executable members are held back, out of the total and out of the threaded work, so they
        // are written only after every other member has succeeded.
        Member member{file.member, names[file.member], file.target, {}, 0, file.executable};
        check_readable(zip.get(), file.member, member.name, member.size);
        if (member.executable) {
            last.push_back(std::move(member));
            continue;
        }
        total = add_sizes(total, member.size, "the archive's directory");
        work.push_back(std::move(member));
    }
    // Nothing under plan.root changes until commit() at the end; folders and files are all
    // registered first.
    FileCommit commit(plan.root);
    for (const fs::path& folder : plan.folders)
        commit.add_folder(folder);
    // Staged in the order they go in place: the client executable last.
    for (Member& member : work)
        member.staged = commit.stage(member.target);
    for (Member& member : last)
        member.staged = commit.stage(member.target);

    // Counted here because work is moved into the shares below.
    const std::size_t file_count = work.size() + last.size();
    // At most two writers, and two only when the non-executable members hold at least 8 MiB in
    // more than one file; clamp turns a hardware_concurrency of 0 into 1. Example: 20 MiB in 3
    // files on a 4-core machine gives 2 threads, 5 MiB gives 1.
    const unsigned threads =
        total >= PARALLEL_THRESHOLD && work.size() > 1 ? std::clamp(std::thread::hardware_concurrency(), 1u, 2u) : 1u;
    Halt halt;
    halt.job = stop;
    std::exception_ptr first_error;
    std::mutex error_mutex;
    // Given a handle, the share uses it; given none, it opens its own, so no zip_t is used by two
    // threads at once.
    auto run_share = [&](const std::vector<Member>& share, zip_t* handle) {
        try {
            ZipHandle own;
            if (!handle) {
                own = open_archive(archive);
                handle = own.get();
            }
            PageBuffer buffer(WRITE_BLOCK_SIZE);
            for (const Member& member : share)
                extract_member(handle, member, member.staged, buffer, halt);
        } catch (const OtherWriterFailed&) {
        } catch (...) {
            // Only the first error is kept; setting halt.failed makes the other writer stop at its
            // next check.
            std::lock_guard lock(error_mutex);
            if (!first_error)
                first_error = std::current_exception();
            halt.failed = true;
        }
    };

    if (threads == 1) {
        run_share(work, zip.get());
    } else {
        // parts[0] is written on this thread with the opened handle, every further share on a new
        // thread with its own handle.
        const auto parts = shares(std::move(work), threads);
        std::vector<std::thread> pool;
        try {
            for (unsigned i = 1; i < threads; ++i)
                pool.push_back(start_thread([&run_share, &parts, i] { run_share(parts[i], nullptr); }));
        } catch (const std::system_error& error) {
            // No second writer: this thread writes every share, as on a machine with one core.
            qCWarning(lcDelivery) << "Unpacking on one thread: no second one started:" << error.what();
            // Shares whose thread never started run here in order, on the opened handle, before
            // share 0. Example: with two threads and an empty pool, i starts at 1 and this thread
            // writes parts[1].
            for (unsigned i = static_cast<unsigned>(pool.size()) + 1; i < threads; ++i)
                run_share(parts[i], zip.get());
        }
        run_share(parts[0], zip.get());
        // Joined before first_error is read, so no writer still touches the shared error state.
        for (std::thread& thread : pool)
            thread.join();
    }
    // A stop is rethrown unlogged; other std::exception errors are logged with the archive path
    // first, and anything else passes through as is.
    if (first_error) {
        try {
            std::rethrow_exception(first_error);
        } catch (const JobStopped&) {
            throw;
        } catch (const std::exception& error) {
            qCWarning(lcDelivery).noquote() << "Unpacking" << normal_path_text(archive) << "failed:" << error.what();
            throw;
        }
    }

    // Executable members are written last, on this thread, still subject to a stop through halt;
    // their sizes join total only for the log line.
    PageBuffer buffer(WRITE_BLOCK_SIZE);
    for (const Member& member : last) {
        extract_member(zip.get(), member, member.staged, buffer, halt);
        total = add_sizes(total, member.size, "the archive's directory");
    }
    // The last stop check: after it, commit puts the staged files in place.
    throw_if_stopped(stop);
    commit.commit();
    qCInfo(lcDelivery).noquote() << "Unpacked" << normal_path_text(archive) << "into" << normal_path_text(plan.root)
                                 << ":" << file_count << "files," << plan.folders.size() << "folders," << total
                                 << "bytes," << threads << (threads == 1 ? "thread" : "threads");
}

void unpack_members_from_file(const fs::path& archive, const std::vector<MemberInFile>& members,
                              const std::string& against, const StopFlag* stop, FileCommit& commit)
{
    std::ifstream in(archive, std::ios::binary);
    if (!in)
        throw LauncherError("Cannot read " + to_qstring(archive).toStdString() + ".");
    std::string block(READ_BLOCK_SIZE, '\0');
    for (const MemberInFile& member : members) {
        StagedMember staged(member.expected, against, commit, member.target);
        // clear() drops the end-of-file or fail state a previous member's read may have left,
        // which would otherwise make seekg and every later read fail.
        in.clear();
        in.seekg(static_cast<std::streamoff>(member.offset));
        // Exactly expected.room bytes are read from the member's offset, in blocks of up to 256
        // KiB. Example: a room of 300000 bytes is read as 262144 and then 37856.
        for (std::uint64_t left = member.expected.room; left > 0;) {
            throw_if_stopped(stop);
            in.read(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size())));
            const auto got = static_cast<std::size_t>(in.gcount());
            // A read of 0 bytes means the file ends before the member's room does.
            if (got == 0)
                throw LauncherError("The archive's data for " + member.expected.name + " is damaged.");
            staged.feed(block.data(), got);
            left -= got;
        }
        // Called only after the whole room has been fed.
        staged.finish();
    }
}
