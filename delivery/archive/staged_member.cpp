/*
 * Streams one member's bytes through a ZipMemberReader into a staged file: the reader calls back
 * into _write with the bytes it produces. The file is opened lazily on the first feed or at
 * finish. finish closes it and reports a failed close as a write error.
 */
#include "staged_member.h"

#include "file_commit.h"
#include "file_open.h"
#include "launcher_error.h"
#include "write_error.h"

#include <cerrno>

StagedMember::StagedMember(ExpectedMember expected, std::string against, FileCommit& commit,
                           const std::filesystem::path& target)
    : StagedMember(std::move(expected), std::move(against), commit.stage(target))
{
}

StagedMember::StagedMember(ExpectedMember expected, std::string against, std::filesystem::path file)
    : staged_(std::move(file))
    , reader_(std::move(expected), std::move(against),
              [this](const char* data, std::size_t size) { _write(data, size); })
{
}

StagedMember::~StagedMember()
{
    if (file_)
        std::fclose(file_);
}

void StagedMember::feed(const char* data, std::size_t size)
{
    if (!file_ && !closed_)
        _open();
    reader_.feed(data, size);
}

void StagedMember::finish()
{
    // A member that got no feed still has its file opened here, so it ends as an empty file.
    if (!file_ && !closed_)
        _open();
    reader_.finish();
    closed_ = true;
    std::FILE* file = file_;
    // file_ is cleared before fclose, so the destructor does not close it a second time, even when
    // the close fails.
    file_ = nullptr;
    if (std::fclose(file) != 0)
        throw_write_error(staged_, errno);
}

void StagedMember::_open()
{
    file_ = open_file(staged_, "wb");
    if (!file_)
        throw_write_error(staged_, errno);
}

void StagedMember::_write(const char* data, std::size_t size)
{
    if (std::fwrite(data, 1, size, file_) != size)
        throw_write_error(staged_, errno);
}
