#include "fuzz_check.h"
#include "launcher_error.h"
#include "target_list.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

// The input is a target list as a server might answer it. No input may escape as anything but LauncherError, and a
// list that parses must keep the promises a launcher plans by and survive writing and reading again unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TargetList list;
    try {
        list = parse_target_list(text);
    } catch (const LauncherError&) {
        return 0;
    }
    std::set<std::string> paths;
    for (const TargetFile& file : list.files) {
        fuzz_require(file.archive < list.archives.size(), "a file's archive is in the table");
        fuzz_require(file.member.sha256 == file.sha256 && file.member.size == file.size, "a member holds its file");
        fuzz_require(file.member.offset + file.member.length <= list.archives[file.archive].size,
                     "a member lies inside its archive");
        const std::string wrapped = "/" + file.path + "/";
        fuzz_require(file.path.size() > 0 && wrapped.find("//") == std::string::npos &&
                         wrapped.find("/../") == std::string::npos && wrapped.find("/./") == std::string::npos,
                     "a path stays below the install folder");
        fuzz_require(paths.insert(file.path).second, "no path twice");
        for (std::size_t k = 0; k < file.patches.size(); ++k) {
            const TargetPatch& step = file.patches[k];
            fuzz_require(step.archive < list.archives.size(), "a patch's archive is in the table");
            const bool last = k + 1 == file.patches.size();
            fuzz_require(step.sha256 == (last ? file.sha256 : file.patches[k + 1].base_sha256),
                         "each step leads to the next");
        }
    }
    const std::string written = target_list_text(list);
    try {
        fuzz_require(target_list_text(parse_target_list(written)) == written, "a written list reads back unchanged");
    } catch (const LauncherError&) {
        fuzz_require(false, "a written list parses");
    }
    return 0;
}
