/*
 * Builds Windows command lines from a program and an argument list, and starts the program
 * detached with CreateProcessW. When Windows answers that elevation is required, it retries
 * through the shell's "runas" verb. windows_quoted_argument feeds windows_argument_text, whose
 * text is used twice: after the quoted program in the CreateProcessW command line, and alone as
 * the ShellExecuteExW parameters. Failures return text for the player, taken from the system
 * message or, when that is empty, the bare error number; an empty string means the start worked.
 * Off Windows only the text helpers do anything, and the start reports that it cannot run.
 */
#include "windows_process_start.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <windows.h>

#include <shellapi.h>
#endif

QString windows_quoted_argument(const QString& argument)
{
    static const QString needs_quotes = QStringLiteral(" \t\n\v\"");
    // An empty argument starts as not plain, so it comes out as "" and still counts as one
    // argument instead of vanishing from the command line.
    bool plain = !argument.isEmpty();
    for (const QChar c : argument)
        plain = plain && !needs_quotes.contains(c);
    if (plain)
        return argument;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        if (c == QLatin1Char('"'))
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            out += QString(backslashes, QLatin1Char('\\'));
        out += c;
        // The run ends at any non-backslash character, so later backslashes are counted from zero
        // again.
        backslashes = 0;
    }
    // The closing quote follows: these backslashes must not escape it.
    out += QString(backslashes * 2, QLatin1Char('\\'));
    // The closing quote is the only unescaped quote in the output, so the whole argument reads
    // back as a single argument.
    out += QLatin1Char('"');
    return out;
}

QString windows_argument_text(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& argument : arguments)
        quoted << windows_quoted_argument(argument);
    // An empty list gives an empty string, which start_elevated turns into null parameters.
    return quoted.join(QLatin1Char(' '));
}

QString windows_command_line(const QString& program, const QStringList& arguments)
{
    // The program's name is read up to the next quote, with no escapes: a path holds no quote.
    const QString head = QLatin1Char('"') + program + QLatin1Char('"');
    // With no arguments there is no trailing space, only the quoted program.
    return arguments.isEmpty() ? head : head + QLatin1Char(' ') + windows_argument_text(arguments);
}

bool needs_elevated_start(unsigned long error)
{
    // Only this code leads to the elevated retry; every other CreateProcessW error is reported as
    // it is.
    return error == WINDOWS_ERROR_ELEVATION_REQUIRED;
}

QString windows_start_failure_text(unsigned long error, const QString& system_text, bool elevated)
{
    // A cancel only gets its own wording after the elevated start, when it means the player
    // declined the administrator prompt.
    if (elevated && error == WINDOWS_ERROR_CANCELLED)
        return QStringLiteral("It is marked to run as administrator, and the request for administrator rights "
                              "was cancelled.");
    const QString text = system_text.trimmed();
    // Trimming removes the line break that system messages end with; with no message the text is,
    // for example, "Windows error 1223".
    return text.isEmpty() ? QStringLiteral("Windows error %1").arg(error) : text;
}

#ifdef Q_OS_WIN

namespace {

QString system_error_text(DWORD error)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast of &buffer; language 0 lets the system choose.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const QString text = length ? QString::fromWCharArray(buffer, static_cast<qsizetype>(length)) : QString();
    // Releases the system-allocated buffer after its text has been copied into the QString.
    LocalFree(buffer);
    return text;
}

// The shell asks for administrator rights, and starts the client when the player agrees.
QString start_elevated(const QString& program, const QStringList& arguments, const QString& working_dir)
{
    const std::wstring file = QDir::toNativeSeparators(program).toStdWString();
    const std::wstring parameters = windows_argument_text(arguments).toStdWString();
    const std::wstring folder = QDir::toNativeSeparators(working_dir).toStdWString();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOASYNC makes the shell finish starting before the call returns, so the result and
    // GetLastError describe this start.
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    // No arguments are passed as null rather than an empty string.
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info))
        return {};
    const DWORD error = GetLastError();
    // Read right after the failed call, before any other call can overwrite the thread's last
    // error.
    return windows_start_failure_text(error, system_error_text(error), true);
}

} // namespace

QString start_detached_on_windows(const QString& program, const QStringList& arguments, const QString& working_dir)
{
    const QString native_program = QDir::toNativeSeparators(program);
    const std::wstring application = native_program.toStdWString();
    // Kept as a mutable std::wstring because CreateProcessW may modify the command line buffer it
    // is given.
    std::wstring command_line = windows_command_line(native_program, arguments).toStdWString();
    const std::wstring folder = QDir::toNativeSeparators(working_dir).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // The application name is given, so nothing is looked up on the PATH or beside the launcher.
    if (CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE, nullptr, folder.c_str(), &startup, &process)) {
        // Both handles are closed at once, so the child runs on its own and the launcher keeps no
        // reference to it.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return {};
    }
    const DWORD error = GetLastError();
    if (needs_elevated_start(error))
        return start_elevated(program, arguments, working_dir);
    return windows_start_failure_text(error, system_error_text(error), false);
}

#else

QString start_detached_on_windows(const QString& program, const QStringList& arguments, const QString& working_dir)
{
    Q_UNUSED(program);
    Q_UNUSED(arguments);
    Q_UNUSED(working_dir);
    return QStringLiteral("Starting a Windows program this way needs Windows.");
}

#endif
