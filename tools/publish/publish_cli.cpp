/*
 * Runs one command of the publishing tool from the words after the program name. run_publish
 * parses them and prints the general or per-command help, or hands the line to run_command and
 * turns every exception into an exit code: a UsageError gives EXIT_USAGE, anything else
 * EXIT_FAILED. run_command handles init, check and keygen without signing keys. Every other
 * command first reads the expiry and the --key and --old-key files, then calls its publishing
 * function and prints the result to `out`. Client, update and add-on archives are also scanned for
 * players' own files, and a warning goes to `err` when any are found.
 */
#include "publish_cli.h"

#include "command_line.h"
#include "content_paths.h"
#include "launcher_error.h"
#include "manifest_signature.h"
#include "path_text.h"
#include "player_files.h"
#include "publisher.h"
#include "release.h"
#include "signature_check.h"
#include "signing.h"

#include <QtGlobal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Starts every error and warning line on `err`, and the "see --help" hint after a usage error.
const char* const TOOL = "emberhollow-publish";
// key_file reads these environment variables only when --key or --old-key is not on the command
// line.
const char* const KEY_VARIABLE = "EMBERHOLLOW_PUBLISH_KEY";
const char* const OLD_KEY_VARIABLE = "EMBERHOLLOW_PUBLISH_OLD_KEY";

// Printed for --help when no command is named; a named command gets its own text from command_help
// instead.
const char* const OVERVIEW =
    "Usage: emberhollow-publish COMMAND DIR ...\n"
    "\n"
    "Fills a content folder DIR that any static HTTP server can serve to the launcher.\n"
    "Every command checks the whole manifest before writing it; on an error nothing changes.\n"
    "The client and every update get a list of the files players have after them (NAME.zip.files.json.gz).\n"
    "\n"
    "Commands:\n"
    "  init DIR                          create the folder layout and an empty manifest\n"
    "  client DIR ARCHIVE                publish the full game client (zip)\n"
    "  update DIR ID ARCHIVE [options]   publish or re-publish an incremental update (zip)\n"
    "  release DIR ID FOLDER [options]   publish what changed in a client folder as update ID\n"
    "  withdraw DIR ID                   take the last update out of the manifest\n"
    "  addons DIR PROFILE ARCHIVE        publish the add-on pack of minimal or full (zip)\n"
    "  realmlist DIR MODE TEXT           publish the realmlist template of lan or tailscale\n"
    "  motd DIR TEXT                     publish the message of the day\n"
    "  launcher DIR VERSION PLATFORM ARCHIVE  publish the launcher itself (signed folders only)\n"
    "  check DIR                         check the folder before serving it\n"
    "\n"
    "Signing (optional; see the operator's guide):\n"
    "  keygen KEYFILE                    make a signing key\n"
    "  resign DIR --key KEYFILE          sign again with a later expiry\n"
    "  rotate DIR NEWKEY --key KEY       move players to a new key\n"
    "Every publishing command takes --key KEYFILE (or EMBERHOLLOW_PUBLISH_KEY), --old-key\n"
    "KEYFILE (or EMBERHOLLOW_PUBLISH_OLD_KEY) and --expires-in DAYS; a signed folder needs them.\n"
    "\n"
    "Run 'emberhollow-publish COMMAND --help' for the details of one command.\n";

// Help text of each command, keyed by the command word; run_publish looks it up with at(), which
// throws std::out_of_range for a word not in the map, and that is reported with EXIT_FAILED.
const std::map<std::string, std::string>& command_help()
{
    // A function-local static is built once, on the first help request, and is not built on runs
    // that print no help.
    static const std::map<std::string, std::string> help = {
        {"init", "Usage: emberhollow-publish init DIR\n"
                 "\n"
                 "Creates DIR with manifest/, client/, updates/, addons/ and realmlist/, and an empty\n"
                 "manifest at manifest/manifest.json. An existing manifest is kept.\n"},
        {"client", "Usage: emberhollow-publish client DIR ARCHIVE\n"
                   "\n"
                   "Copies ARCHIVE to DIR/client/client.zip and sets the manifest's client entry with its\n"
                   "sha256 and size. The archive must hold Wow.exe at its top or inside its one top folder.\n"
                   "Players download it only when their install folder has no game client.\n"},
        {"update", "Usage: emberhollow-publish update DIR ID ARCHIVE [--name NAME] [--released-at TIME]\n"
                   "\n"
                   "Copies ARCHIVE to DIR/updates/ID.zip and adds the update to the end of the manifest's\n"
                   "updates, or replaces the entry of that ID where it stands. ID: letters, digits, '.', '_'\n"
                   "and '-'. released_at is stamped with the current time; a player who applied the update\n"
                   "before that time gets it again.\n"
                   "\n"
                   "  --name NAME          the name players see while it installs (kept when re-publishing)\n"
                   "  --released-at TIME   an ISO-8601 time such as 2025-03-01T14:05:09+01:00 instead of now\n"},
        {"release", "Usage: emberhollow-publish release DIR ID FOLDER [--name NAME] [--exclude PATTERN]...\n"
                    "\n"
                    "Compares FOLDER, a complete client with Wow.exe at its top, with what players have now (the\n"
                    "client overlaid by every update) and publishes what changed as update ID, like 'update':\n"
                    "new and changed files in DIR/updates/ID.zip, files gone from FOLDER in the update's list of\n"
                    "deletions. A large changed file also gets a binary patch from its published version, so a\n"
                    "player who is up to date downloads only the patch. Publishes nothing when nothing changed.\n"
                    "Re-using the id of the last update replaces it: players' folders are made equal to the new\n"
                    "version, and what the first one changed and the new one does not is put back.\n"
                    "\n"
                    "Players' own files are never published nor deleted, and are listed as left out: WTF/,\n"
                    "Screenshots/, Cache/, Logs/ and Errors/ at the top, realmlist.wtf (and realmlist.wtf.bak) in\n"
                    "any folder, and the launcher's own .emberhollow* files; names in any case.\n"
                    "\n"
                    "  --name NAME          the name players see while it installs\n"
                    "  --exclude PATTERN    leave out these files too (again for more): a path below FOLDER with\n"
                    "                       '/' between folders, '*' within a name, '**' across folders; a\n"
                    "                       folder's path leaves out everything below it\n"},
        {"withdraw", "Usage: emberhollow-publish withdraw DIR ID\n"
                     "\n"
                     "Takes update ID, which must be the last one, out of the manifest. Its files stay in DIR for\n"
                     "launchers fetching them now. Launchers then make players' folders equal to the file list of\n"
                     "the update before it (or of the client) again, putting back what ID changed. An update with\n"
                     "others after it cannot be withdrawn: their file lists hold what it published.\n"},
        {"addons", "Usage: emberhollow-publish addons DIR PROFILE ARCHIVE\n"
                   "\n"
                   "Copies ARCHIVE to DIR/addons/PROFILE.zip and sets the add-on pack of PROFILE, which is\n"
                   "minimal or full. Players whose pack differs from it reinstall it on their next update.\n"},
        {"realmlist", "Usage: emberhollow-publish realmlist DIR MODE (TEXT | --file FILE)\n"
                      "\n"
                      "Writes the realmlist template of MODE (lan or tailscale) to DIR/realmlist/MODE.wtf.\n"
                      "Players reaching the server on that route get it as Data/enUS/realmlist.wtf, for\n"
                      "example: emberhollow-publish realmlist DIR lan \"set realmlist <lan-host>\"\n"},
        {"launcher", "Usage: emberhollow-publish launcher DIR VERSION PLATFORM ARCHIVE --key KEYFILE\n"
                     "\n"
                     "Copies ARCHIVE (a zip of the launcher's install folder) to\n"
                     "DIR/launcher/PLATFORM/emberhollow-VERSION.zip and names it in the manifest's launcher\n"
                     "entry. PLATFORM is windows-x64, linux-x86_64 or macos; a newer VERSION starts the entry\n"
                     "afresh, so publish every platform's archive of a version. Only a folder signed already\n"
                     "takes it, and a launcher never goes back to an older version.\n"},
        {"motd", "Usage: emberhollow-publish motd DIR (TEXT | --file FILE | --clear)\n"
                 "\n"
                 "Writes the message of the day to DIR/motd.txt (UTF-8). --clear stops offering one.\n"},
        {"check", "Usage: emberhollow-publish check DIR [--public-key TEXT | --key KEYFILE]\n"
                  "\n"
                  "Checks DIR without changing it: every url names a file under DIR, sizes and sha256\n"
                  "match, archives are safe zips, the client archive holds Wow.exe, both add-on packs and\n"
                  "both realmlist templates are there, the message of the day and the templates match\n"
                  "their hashes, every index describes its archive and every file list lists what the\n"
                  "published archives give. Exits 0 only when DIR is ready to serve.\n"
                  "\n"
                  "  --public-key TEXT    also check the signature as a launcher trusting this key\n"
                  "                       (ed25519:...) would: over the manifest as it is, with a sequence\n"
                  "                       and an expiry not passed (a warning within 7 days)\n"
                  "  --key KEYFILE        the same, with the public half of this private key\n"},
        {"keygen", "Usage: emberhollow-publish keygen KEYFILE\n"
                   "\n"
                   "Makes a signing key: the private key goes to KEYFILE, a new file only you can read,\n"
                   "the public key to KEYFILE.pub, and the public key is printed as one line (ed25519:...).\n"
                   "Build the launcher with -DEMBERHOLLOW_MANIFEST_KEY=<that line>. Keep KEYFILE out of\n"
                   "every content folder (the tool refuses one there) and keep an offline copy.\n"},
        {"resign", "Usage: emberhollow-publish resign DIR --key KEYFILE [--old-key KEYFILE] [--expires-in DAYS]\n"
                   "\n"
                   "Signs DIR's manifest again with the next sequence and a new expiry, changing nothing\n"
                   "else; also signs a folder for the first time. Launchers refuse a manifest past its\n"
                   "expiry, so run it regularly (the guide has a cron line).\n"
                   "\n"
                   "  --key KEYFILE        the signing key (or EMBERHOLLOW_PUBLISH_KEY)\n"
                   "  --old-key KEYFILE    also sign with the previous key after a rotation\n"
                   "                       (or EMBERHOLLOW_PUBLISH_OLD_KEY)\n"
                   "  --expires-in DAYS    expire DAYS (1 to 3650) from now instead of 30\n"},
        {"rotate", "Usage: emberhollow-publish rotate DIR NEWKEYFILE --key KEYFILE [--expires-in DAYS]\n"
                   "\n"
                   "Names NEWKEYFILE's public key as next_key and signs with both keys: launchers that\n"
                   "trust KEYFILE accept it and trust only the new key from then on. Until every player\n"
                   "has run the launcher, publish with --key NEWKEYFILE --old-key KEYFILE.\n"},
    };
    return help;
}

// Reads the whole file in binary mode, so the bytes (line endings included) reach the template or
// message unchanged. A file that cannot be opened throws a LauncherError, not a UsageError, so the
// run exits with EXIT_FAILED.
std::string read_input_file(const std::string& path)
{
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    if (!in)
        throw LauncherError("Cannot read " + path + ".");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The text of a realmlist or motd command: its argument or the file of --file, not both.
std::string text_input(const CommandLine& line, std::size_t index)
{
    // `index` is where the text would stand among the arguments: realmlist passes 2 (after DIR and
    // MODE), motd passes 1 (after DIR).
    const std::optional<std::string> file = line.option("--file");
    const bool has_text = line.args.size() > index;
    // Both a text argument and --file is a usage error, so a stray word is never silently ignored
    // in favour of the file.
    if (file && has_text)
        throw UsageError("give the text or --file, not both");
    if (file)
        return read_input_file(*file);
    if (!has_text)
        throw UsageError("'" + line.command + "' needs the text or --file");
    return line.args[index];
}

// A key file named by its option, or else by its environment variable.
std::optional<fs::path> key_file(const CommandLine& line, const char* option, const char* variable)
{
    // The command-line option wins over the environment variable; an empty variable counts as
    // unset.
    if (const std::optional<std::string> path = line.option(option))
        return path_from_utf8(*path);
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty())
        return std::nullopt;
    return to_path(path);
}

// Checks the text is 1 to 4 digits before any stoi call, so stoi never meets a sign, letters or a
// number too large for int. For example "0030" gives 30, "-5" fails the digit test, and "10000"
// fails the length test. Only then is the 1 to MAX_EXPIRES_IN_DAYS range tested.
int expires_in_days(const CommandLine& line)
{
    const std::optional<std::string> text = line.option("--expires-in");
    if (!text)
        return DEFAULT_EXPIRES_IN_DAYS;
    if (text->empty() || text->size() > 4 || text->find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(*text) < 1 || std::stoi(*text) > MAX_EXPIRES_IN_DAYS)
        throw UsageError("--expires-in takes a number of days from 1 to " + std::to_string(MAX_EXPIRES_IN_DAYS));
    return std::stoi(*text);
}

// The expiry is parsed before any key file is read, so a bad --expires-in is reported as a usage
// error even when a key file is unreadable. A key given neither way leaves its PEM field empty.
SigningKeys signing_keys(const CommandLine& line, const fs::path& dir)
{
    SigningKeys keys;
    keys.expires_in_days = expires_in_days(line);
    if (const std::optional<fs::path> file = key_file(line, "--key", KEY_VARIABLE))
        keys.key_pem = read_key_file(*file, dir);
    if (const std::optional<fs::path> file = key_file(line, "--old-key", OLD_KEY_VARIABLE))
        keys.old_key_pem = read_key_file(*file, dir);
    return keys;
}

// Prints nothing when nothing is missing. Otherwise prints one sentence, for example "... go live:
// a, b, c.".
void print_missing(const ManifestReport& report, std::ostream& out)
{
    if (report.missing.empty())
        return;
    out << "Still missing before the folder can go live:";
    for (std::size_t i = 0; i < report.missing.size(); ++i)
        out << (i ? ", " : " ") << report.missing[i];
    out << ".\n";
}

// Reports a publish ("Replaced" when an entry of that name already stood), then whether the item
// lacks a file list, which later updates' file lists were dropped, and what the folder still
// lacks.
void print_published(const std::string& what, const PublishResult& result, std::ostream& out)
{
    out << (result.replaced ? "Replaced " : "Published ") << what << " at " << result.url << " (" << result.size
        << " bytes, sha256 " << result.sha256 << ").\n";
    if (!result.no_files_list.empty())
        out << "It has no file list: " << result.no_files_list << "\n";
    if (!result.dropped_lists.empty()) {
        out << "Took out the file lists of";
        for (std::size_t i = 0; i < result.dropped_lists.size(); ++i)
            out << (i ? ", '" : " '") << result.dropped_lists[i] << "'";
        out << ", which no longer list what comes up to them; players go on from those updates as before, and the "
               "next release gives them a list again.\n";
    }
    print_missing(result.report, out);
}

// "1.2 MB": what a download costs, to a tenth.
std::string byte_text(std::uint64_t bytes)
{
    if (bytes < 1000)
        return std::to_string(bytes) + " bytes";
    const char* const units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // `unit + 1 < std::size(units)` stops at the last unit, so TB values are never divided further
    // and units[unit] stays in range.
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(1);
    text << value << " " << units[unit];
    return text.str();
}

// The first names of a kind, one a line; the count of the rest.
void print_names(const char* title, const std::vector<std::string>& names, const std::vector<std::string>& patched,
                 std::ostream& out)
{
    // At most 20 names are printed; 25 names print 20 lines and "and 5 more".
    constexpr std::size_t MOST = 20;
    if (names.empty())
        return;
    out << title << ":\n";
    for (std::size_t i = 0; i < names.size() && i < MOST; ++i) {
        // binary_search needs `patched` sorted ascending; an unsorted list would miss some
        // "(patched)" marks.
        const bool is_patched = std::binary_search(patched.begin(), patched.end(), names[i]);
        out << "  " << names[i] << (is_patched ? " (patched)" : "") << "\n";
    }
    if (names.size() > MOST)
        out << "  and " << names.size() - MOST << " more\n";
}

std::vector<std::string> names_of(const std::vector<LeftOutFile>& files)
{
    std::vector<std::string> names;
    for (const LeftOutFile& file : files)
        names.push_back(file.name);
    return names;
}

std::string player_files_count(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " player file" : " player files");
}

// An archive for players that holds their own files would overwrite what they have there.
void warn_player_files(const PublishResult& result, bool client, std::ostream& err)
{
    const std::vector<LeftOutFile> found = player_files_in(result.index, client);
    if (found.empty())
        return;
    err << TOOL << ": warning: the archive holds " << player_files_count(found.size()) << " ("
        << left_out_summary(PlayerFiles(), found)
        << "), which are players' own: file lists leave them out and a release never publishes them, so take "
           "them out of the archive.\n";
    print_names("Player files", names_of(found), {}, err);
}

// Left-out files are listed first, even when nothing changed. An empty published url is how the
// result says nothing was published, and the function returns before printing any counts.
void print_release(const std::string& id, const std::string& folder, const ReleaseResult& result, std::ostream& out)
{
    if (!result.left_out.empty()) {
        out << "Left out " << player_files_count(result.left_out.size()) << ": " << result.left_out_rules << ".\n";
        print_names("Left out", names_of(result.left_out), {}, out);
    }
    if (result.published.url.empty()) {
        out << "Nothing changed: " << folder << " holds what players have now; nothing was published.\n";
        return;
    }
    out << "Added " << result.added.size() << ", changed " << result.changed.size() << " (" << result.patched.size()
        << " patched), deleted " << result.deleted.size() << ".\n";
    print_names("Added", result.added, {}, out);
    // Only the changed list passes the patched names, since only a changed file can have a patch
    // from its earlier version.
    print_names("Changed", result.changed, result.patched, out);
    print_names("Deleted", result.deleted, {}, out);
    out << "A player who is up to date downloads " << byte_text(result.up_to_date_bytes) << ".\n";
    print_published("update '" + id + "'", result.published, out);
    if (result.published.replaced)
        out << "Players who applied it before get it again on their next update.\n";
}

// The public key `check` verifies with: --public-key, or the public half of --key.
std::optional<std::string> check_key(const CommandLine& line, const fs::path& dir)
{
    const std::optional<std::string> text = line.option("--public-key");
    const std::optional<std::string> file = line.option("--key");
    if (text && file)
        throw UsageError("give --public-key or --key, not both");
    if (file)
        return public_key_of(read_key_file(path_from_utf8(*file), dir));
    if (!text)
        return std::nullopt;
    const std::optional<std::string> key = parse_public_key(*text);
    if (!key)
        throw UsageError("--public-key takes a key such as ed25519:<base64>");
    return key;
}

// The key is resolved before the manifest is read, so a usage mistake is reported before any
// content check. Signature errors are merged into the report's errors, so they count against
// readiness. Signature warnings are printed but do not fail the check.
int run_check(const CommandLine& line, const fs::path& dir, std::ostream& out, std::ostream& err)
{
    const std::optional<std::string> key = check_key(line, dir);
    const Manifest manifest = read_manifest(dir);
    ManifestReport report = check_manifest(dir, manifest);
    if (key) {
        const SignatureReport signature = check_signature(dir, *key);
        report.errors.insert(report.errors.end(), signature.errors.begin(), signature.errors.end());
        for (const std::string& warning : signature.warnings)
            err << TOOL << ": warning: " << warning << "\n";
    } else if (is_signed_folder(dir, manifest)) {
        out << "The folder is signed; add --public-key to check its signature too.\n";
    }
    for (const std::string& error : report.errors)
        err << TOOL << ": " << error << "\n";
    for (const std::string& missing : report.missing)
        err << TOOL << ": missing " << missing << ".\n";
    // Ready only when report.ready() holds; the summary counts errors, signature errors included,
    // and missing items separately.
    if (!report.ready()) {
        err << TOOL << ": " << to_qstring(dir).toStdString() << " is not ready to serve (" << report.errors.size()
            << " error(s), " << report.missing.size() << " missing).\n";
        return EXIT_FAILED;
    }
    out << to_qstring(dir).toStdString() << " is ready to serve.\n";
    return EXIT_OK;
}

int run_command(const CommandLine& line, std::ostream& out, std::ostream& err)
{
    // at(0) throws when no argument was given; run_publish catches that as a failure with
    // EXIT_FAILED.
    const fs::path dir = path_from_utf8(line.args.at(0));
    const std::string& command = line.command;
    if (command == "init") {
        const bool created = init_content_dir(dir);
        out << (created ? "Created content folder " : "Kept the existing manifest of ") << to_qstring(dir).toStdString()
            << ".\n";
        return EXIT_OK;
    }
    if (command == "check")
        return run_check(line, dir, out, err);
    if (command == "keygen") {
        // For keygen the first argument is the key file, not a content folder.
        out << create_key_file(dir) << "\n";
        return EXIT_OK;
    }
    // Reached only by the commands that write the manifest, so init, check and keygen never read
    // --key, --old-key or --expires-in here.
    const SigningKeys keys = signing_keys(line, dir);
    if (command == "resign") {
        print_missing(resign_content(dir, keys), out);
        out << "Signed " << to_qstring(dir).toStdString() << " again; it expires in " << keys.expires_in_days
            << " days.\n";
    } else if (command == "rotate") {
        // args[1] is the new key file; `keys` holds the current key, which signs alongside it.
        const std::string next_key = rotate_key(dir, read_key_file(path_from_utf8(line.args[1]), dir), keys);
        out << "Signed with both keys; launchers that run now move to " << next_key << ".\n"
            << "Until every player has run the launcher, publish with --key NEWKEYFILE --old-key OLDKEYFILE.\n";
    } else if (command == "client") {
        const PublishResult result = publish_client(dir, path_from_utf8(line.args[1]), keys);
        print_published("the client", result, out);
        // `true` marks a client archive, whose single top folder the install drops.
        warn_player_files(result, true, err);
    } else if (command == "update") {
        // The request holds the id, the archive path, and the optional --name and --released-at,
        // which stay nullopt when not given.
        const PublishResult result = publish_update(
            dir, {line.args[1], path_from_utf8(line.args[2]), line.option("--name"), line.option("--released-at")},
            keys);
        print_published("update '" + line.args[1] + "'", result, out);
        if (result.replaced)
            out << "Players who applied it before get it again on their next update.\n";
        warn_player_files(result, false, err);
    } else if (command == "release") {
        ReleaseRequest request;
        request.id = line.args[1];
        request.folder = path_from_utf8(line.args[2]);
        request.name = line.option("--name");
        request.exclude = line.values("--exclude");
        // find_first_not_of returns npos for an empty pattern or one made only of '/' and '\\'.
        // Patterns like "" or "/" would name the whole folder, so they are refused.
        for (const std::string& pattern : request.exclude) {
            if (pattern.find_first_not_of("/\\") == std::string::npos)
                throw UsageError("--exclude takes a path or pattern below the client folder");
        }
        // The folder is reported as typed (args[2]), not as the converted path.
        print_release(line.args[1], line.args[2], publish_release(dir, request, keys), out);
    } else if (command == "withdraw") {
        const WithdrawResult result = withdraw_update(dir, line.args[1], keys);
        out << "Withdrew update '" << line.args[1] << "'; its files stay in the folder for launchers fetching them "
            << "now.\n";
        // `listed` tells whether the now-newest update (or client) has a file list that launchers
        // can restore players' folders to.
        if (result.listed)
            out << "Launchers make players' folders equal to the file list of '" << result.newest
                << "' again, putting back what it changed.\n";
        else
            out << "'" << result.newest << "' has no file list: players who applied the update keep what it "
                << "changed.\n";
        print_missing(result.report, out);
    } else if (command == "addons") {
        const PublishResult result = publish_addons(dir, line.args[1], path_from_utf8(line.args[2]), keys);
        print_published("the " + line.args[1] + " add-on pack", result, out);
        warn_player_files(result, false, err);
    } else if (command == "launcher") {
        // Launcher archives are not scanned for player files.
        print_published("launcher " + line.args[1] + " for " + line.args[2],
                        publish_launcher(dir, line.args[1], line.args[2], path_from_utf8(line.args[3]), keys), out);
    } else if (command == "realmlist") {
        print_published("the " + line.args[1] + " realmlist template",
                        publish_realmlist(dir, line.args[1], text_input(line, 2), keys), out);
    } else if (command == "motd") {
        // --clear takes no text; any argument after DIR, or --file, is a usage error rather than
        // being ignored.
        if (line.flag("--clear")) {
            if (line.args.size() > 1 || line.option("--file"))
                throw UsageError("--clear takes no text");
            print_missing(clear_motd(dir, keys), out);
            out << "The message of the day is no longer offered.\n";
        } else {
            print_published("the message of the day", publish_motd(dir, text_input(line, 1), keys), out);
        }
    }
    // Every branch that returns normally succeeded; failures arrive as exceptions caught in
    // run_publish.
    return EXIT_OK;
}

} // namespace

// Help is handled before run_command, so "COMMAND --help" needs no DIR. The UsageError handler
// stands first, so a usage mistake gets EXIT_USAGE and the hint. Any other std::exception is
// printed bare with EXIT_FAILED.
int run_publish(const std::vector<std::string>& words, std::ostream& out, std::ostream& err)
{
    try {
        const CommandLine line = parse_command_line(words);
        if (line.help) {
            out << (line.command.empty() ? OVERVIEW : command_help().at(line.command));
            return EXIT_OK;
        }
        return run_command(line, out, err);
    } catch (const UsageError& e) {
        err << TOOL << ": " << e.what() << " (see '" << TOOL << " --help')\n";
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        err << TOOL << ": " << e.what() << "\n";
        return EXIT_FAILED;
    }
}
