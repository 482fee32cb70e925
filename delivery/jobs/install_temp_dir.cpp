/*
 * Builds a uniquely named download folder with QTemporaryDir from a template of the chosen root
 * and the prefix, and hands out paths inside it; the folder lives exactly as long as the object.
 */
#include "install_temp_dir.h"

#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"

#include <QDir>

namespace {

QString temp_template(const std::filesystem::path& root, const std::string& prefix)
{
    QString parent = QDir::tempPath();
    if (!root.empty()) {
        // The root is made first so that the template's parent folder exists when QTemporaryDir
        // creates the folder in it.
        safe_mkdir(root);
        parent = to_qstring(root);
    }
    // QTemporaryDir turns the trailing "XXXXXX" into random characters, so root "/data" with
    // prefix "ehl_updates_" yields "/data/ehl_updates_" plus six of them.
    return parent + QLatin1Char('/') + QString::fromStdString(prefix) + QStringLiteral("XXXXXX");
}

} // namespace

InstallTempDir::InstallTempDir(const std::filesystem::path& root, const std::string& prefix)
    : dir_(temp_template(root, prefix))
{
    if (!dir_.isValid())
        throw LauncherError("Cannot create a temporary folder: " + dir_.errorString().toStdString());
}

std::filesystem::path InstallTempDir::path() const
{
    return to_path(dir_.path());
}

std::filesystem::path InstallTempDir::file(const std::string& name) const
{
    return path() / path_from_utf8(name);
}
