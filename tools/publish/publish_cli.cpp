#include "publish_cli.h"

#include "command_line.h"
#include "content_paths.h"
#include "launcher_error.h"
#include "path_text.h"
#include "publisher.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char* const TOOL = "emberhollow-publish";

const char* const OVERVIEW = "Usage: emberhollow-publish COMMAND DIR ...\n"
                             "\n"
                             "Fills a content folder DIR that any static HTTP server can serve to the launcher.\n"
                             "Every command checks the whole manifest before writing it; on an error nothing changes.\n"
                             "\n"
                             "Commands:\n"
                             "  init DIR                          create the folder layout and an empty manifest\n"
                             "  client DIR ARCHIVE                publish the full game client (zip)\n"
                             "  update DIR ID ARCHIVE [options]   publish or re-publish an incremental update (zip)\n"
                             "  addons DIR PROFILE ARCHIVE        publish the add-on pack of minimal or full (zip)\n"
                             "  realmlist DIR MODE TEXT           publish the realmlist template of lan or tailscale\n"
                             "  motd DIR TEXT                     publish the message of the day\n"
                             "  check DIR                         check the folder before serving it\n"
                             "\n"
                             "Run 'emberhollow-publish COMMAND --help' for the details of one command.\n";

const std::map<std::string, std::string>& command_help()
{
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
        {"addons", "Usage: emberhollow-publish addons DIR PROFILE ARCHIVE\n"
                   "\n"
                   "Copies ARCHIVE to DIR/addons/PROFILE.zip and sets the add-on pack of PROFILE, which is\n"
                   "minimal or full. Players whose pack differs from it reinstall it on their next update.\n"},
        {"realmlist", "Usage: emberhollow-publish realmlist DIR MODE (TEXT | --file FILE)\n"
                      "\n"
                      "Writes the realmlist template of MODE (lan or tailscale) to DIR/realmlist/MODE.wtf.\n"
                      "Players reaching the server on that route get it as Data/enUS/realmlist.wtf, for\n"
                      "example: emberhollow-publish realmlist DIR lan \"set realmlist <lan-host>\"\n"},
        {"motd", "Usage: emberhollow-publish motd DIR (TEXT | --file FILE | --clear)\n"
                 "\n"
                 "Writes the message of the day to DIR/motd.txt (UTF-8). --clear stops offering one.\n"},
        {"check", "Usage: emberhollow-publish check DIR\n"
                  "\n"
                  "Checks DIR without changing it: every url names a file under DIR, sizes and sha256\n"
                  "match, archives are safe zips, the client archive holds Wow.exe, both add-on packs and\n"
                  "both realmlist templates are there. Exits 0 only when DIR is ready to serve.\n"},
    };
    return help;
}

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
    const std::optional<std::string> file = line.option("--file");
    const bool has_text = line.args.size() > index;
    if (file && has_text)
        throw UsageError("give the text or --file, not both");
    if (file)
        return read_input_file(*file);
    if (!has_text)
        throw UsageError("'" + line.command + "' needs the text or --file");
    return line.args[index];
}

void print_missing(const ManifestReport& report, std::ostream& out)
{
    if (report.missing.empty())
        return;
    out << "Still missing before the folder can go live:";
    for (std::size_t i = 0; i < report.missing.size(); ++i)
        out << (i ? ", " : " ") << report.missing[i];
    out << ".\n";
}

void print_published(const std::string& what, const PublishResult& result, std::ostream& out)
{
    out << (result.replaced ? "Replaced " : "Published ") << what << " at " << result.url << " (" << result.size
        << " bytes, sha256 " << result.sha256 << ").\n";
    print_missing(result.report, out);
}

int run_check(const fs::path& dir, std::ostream& out, std::ostream& err)
{
    const ManifestReport report = check_manifest(dir, read_manifest(dir));
    for (const std::string& error : report.errors)
        err << TOOL << ": " << error << "\n";
    for (const std::string& missing : report.missing)
        err << TOOL << ": missing " << missing << ".\n";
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
    const fs::path dir = path_from_utf8(line.args.at(0));
    const std::string& command = line.command;
    if (command == "init") {
        const bool created = init_content_dir(dir);
        out << (created ? "Created content folder " : "Kept the existing manifest of ") << to_qstring(dir).toStdString()
            << ".\n";
        return EXIT_OK;
    }
    if (command == "check")
        return run_check(dir, out, err);
    if (command == "client") {
        print_published("the client", publish_client(dir, path_from_utf8(line.args[1])), out);
    } else if (command == "update") {
        const PublishResult result = publish_update(
            dir, {line.args[1], path_from_utf8(line.args[2]), line.option("--name"), line.option("--released-at")});
        print_published("update '" + line.args[1] + "'", result, out);
        if (result.replaced)
            out << "Players who applied it before get it again on their next update.\n";
    } else if (command == "addons") {
        print_published("the " + line.args[1] + " add-on pack",
                        publish_addons(dir, line.args[1], path_from_utf8(line.args[2])), out);
    } else if (command == "realmlist") {
        print_published("the " + line.args[1] + " realmlist template",
                        publish_realmlist(dir, line.args[1], text_input(line, 2)), out);
    } else if (command == "motd") {
        if (line.flag("--clear")) {
            if (line.args.size() > 1 || line.option("--file"))
                throw UsageError("--clear takes no text");
            print_missing(clear_motd(dir), out);
            out << "The message of the day is no longer offered.\n";
        } else {
            print_published("the message of the day", publish_motd(dir, text_input(line, 1)), out);
        }
    }
    return EXIT_OK;
}

} // namespace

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
