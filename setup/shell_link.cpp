/*
 * Reads, writes and deletes Windows shell links and finds the user's desktop folder, reporting
 * each failure as text instead of throwing. Each public call opens its own ComScope, and the link
 * calls then create the in-process link object through open_link, which also yields that object's
 * IPersistFile interface. The ComRefs are declared after the ComScope, so both interfaces are
 * released before COM is uninitialised. load_shell_link fills a local ShellLinkFields and copies
 * it to the caller only when every read succeeded. delete_shell_link needs no COM.
 */
#include "shell_link.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>
#include <vector>

namespace {

// "%08lX" always gives eight zero-padded hex digits, e.g. 5 gives "00000005". Sixteen wide
// characters hold those digits and the terminator.
std::wstring failure(const wchar_t* what, HRESULT code)
{
    wchar_t hex[16];
    std::swprintf(hex, 16, L"%08lX", static_cast<unsigned long>(code));
    return std::wstring(what) + L" failed (0x" + hex + L")";
}

// COM for the span of one call. Another apartment already set up on this thread is used as it is.
class ComScope {
public:
    ComScope()
        : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))
    {
    }
    // Both S_OK and S_FALSE count as success and each needs a balancing CoUninitialize.
    // RPC_E_CHANGED_MODE adds no reference, so nothing is undone for it.
    ~ComScope()
    {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    // No copies, so each scope uninitialises COM at most once.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    // RPC_E_CHANGED_MODE: the thread is in the multi-threaded apartment, where the link object works too.
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// Releases a COM interface at the end of the scope.
template <typename T> class ComRef {
public:
    ComRef() = default;
    ~ComRef()
    {
        if (ptr_)
            ptr_->Release();
    }
    // No copies, so each interface is released at most once.
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* operator->() const { return ptr_; }
    T* get() const { return ptr_; }
    // For a creating call to fill. The ComRef must be empty, since a pointer it already holds
    // would be overwritten without Release.
    void** out() { return reinterpret_cast<void**>(&ptr_); }

private:
    T* ptr_ = nullptr;
};

std::wstring open_link(ComRef<IShellLinkW>& link, ComRef<IPersistFile>& file)
{
    // The object is created in process, inside this program.
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out());
    if (FAILED(hr))
        return failure(L"Creating the shell link object", hr);
    // A second interface on the same object; each ComRef releases its own reference.
    hr = link->QueryInterface(IID_IPersistFile, file.out());
    if (FAILED(hr))
        return failure(L"IShellLinkW::QueryInterface(IPersistFile)", hr);
    return {};
}

// Reads one text field through a getter that fills a buffer of the given size.
template <typename Getter> std::wstring read_field(Getter get, const wchar_t* what, std::wstring& out)
{
    // Longer than any path or argument list the shell keeps in a link.
    std::vector<wchar_t> buffer(32768, L'\0');
    // The getters take an int size, hence the cast.
    const HRESULT hr = get(buffer.data(), static_cast<int>(buffer.size()));
    if (FAILED(hr))
        return failure(what, hr);
    out.assign(buffer.data());
    return {};
}

// The target from the link's item list, which holds the names in Unicode, else from its path text: Wine keeps
// that text in the ANSI code page only.
std::wstring read_target(IShellLinkW& link, std::wstring& target)
{
    PIDLIST_ABSOLUTE items = nullptr;
    // GetIDList may succeed and still give no list; that case also falls back to the path text.
    if (SUCCEEDED(link.GetIDList(&items)) && items) {
        std::vector<wchar_t> buffer(32768, L'\0');
        const BOOL ok = SHGetPathFromIDListEx(items, buffer.data(), static_cast<DWORD>(buffer.size()), GPFIDL_DEFAULT);
        // Freed before `ok` is checked, so the list is freed on both outcomes.
        CoTaskMemFree(items);
        if (ok) {
            target.assign(buffer.data());
            return {};
        }
    }
    // SLGP_RAWPATH returns the path as stored, with environment variables not expanded.
    return read_field([&](wchar_t* buffer, int size) { return link.GetPath(buffer, size, nullptr, SLGP_RAWPATH); },
                      L"IShellLinkW::GetPath", target);
}

} // namespace

std::wstring user_desktop_folder(std::wstring& folder)
{
    ComScope com;
    if (!com.usable())
        return failure(L"CoInitializeEx", com.result());
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DEFAULT, nullptr, &path);
    if (SUCCEEDED(hr))
        folder.assign(path);
    // Freed on both outcomes; CoTaskMemFree accepts null.
    CoTaskMemFree(path);
    return SUCCEEDED(hr) ? std::wstring() : failure(L"SHGetKnownFolderPath(Desktop)", hr);
}

std::wstring desktop_file_path(const std::wstring& file_name, std::wstring& path)
{
    std::wstring folder;
    std::wstring error = user_desktop_folder(folder);
    // `path` is left untouched on failure.
    if (error.empty())
        path = folder + L"\\" + file_name;
    return error;
}

std::wstring save_shell_link(const std::wstring& link_path, const ShellLinkFields& fields)
{
    ComScope com;
    if (!com.usable())
        return failure(L"CoInitializeEx", com.result());
    ComRef<IShellLinkW> link;
    ComRef<IPersistFile> file;
    if (std::wstring error = open_link(link, file); !error.empty())
        return error;
    HRESULT hr = link->SetPath(fields.target.c_str());
    if (FAILED(hr))
        return failure(L"IShellLinkW::SetPath", hr);
    hr = link->SetArguments(fields.arguments.c_str());
    if (FAILED(hr))
        return failure(L"IShellLinkW::SetArguments", hr);
    hr = link->SetWorkingDirectory(fields.working_dir.c_str());
    if (FAILED(hr))
        return failure(L"IShellLinkW::SetWorkingDirectory", hr);
    hr = link->SetIconLocation(fields.icon.c_str(), fields.icon_index);
    if (FAILED(hr))
        return failure(L"IShellLinkW::SetIconLocation", hr);
    // TRUE makes link_path the object's current file.
    hr = file->Save(link_path.c_str(), TRUE);
    if (FAILED(hr))
        return failure(L"IPersistFile::Save", hr);
    return {};
}

std::wstring load_shell_link(const std::wstring& link_path, ShellLinkFields& fields)
{
    ComScope com;
    if (!com.usable())
        return failure(L"CoInitializeEx", com.result());
    ComRef<IShellLinkW> link;
    ComRef<IPersistFile> file;
    if (std::wstring error = open_link(link, file); !error.empty())
        return error;
    HRESULT hr = file->Load(link_path.c_str(), STGM_READ);
    if (FAILED(hr))
        return failure(L"IPersistFile::Load", hr);
    // Read into a copy so that `fields` keeps its old values on any failure.
    ShellLinkFields read;
    std::wstring error = read_target(*link.get(), read.target);
    if (error.empty())
        error = read_field([&](wchar_t* buffer, int size) { return link->GetArguments(buffer, size); },
                           L"IShellLinkW::GetArguments", read.arguments);
    if (error.empty())
        error = read_field([&](wchar_t* buffer, int size) { return link->GetWorkingDirectory(buffer, size); },
                           L"IShellLinkW::GetWorkingDirectory", read.working_dir);
    if (error.empty())
        error =
            read_field([&](wchar_t* buffer, int size) { return link->GetIconLocation(buffer, size, &read.icon_index); },
                       L"IShellLinkW::GetIconLocation", read.icon);
    if (error.empty())
        fields = read;
    return error;
}

std::wstring delete_shell_link(const std::wstring& link_path)
{
    if (DeleteFileW(link_path.c_str()))
        return {};
    const DWORD code = GetLastError();
    // A missing file or folder counts as already deleted.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return {};
    // Converted so the message has the same HRESULT form as the COM failures, e.g. Win32 code 5
    // becomes 0x80070005.
    return failure(L"DeleteFileW", HRESULT_FROM_WIN32(code));
}
