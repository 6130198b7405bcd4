/*
 * Helpers shared by the geodot-cli commands: terminal-ready text, the engine options from the
 * settings file, and opening a file through Exif::OpenForEditing, with each kind of failure turned
 * into an error text.
 */
#include <new>

#include "Cli.h"
#include "Exif.h"
#include "EngineOptions.h"
#include "ExifDetails.h"

namespace cli {

std::string shown(std::string_view text) {
    return ExifDetails::VisibleUtf8(text);
}

void loadEngineOptions(bool& keepTime) {
    const IniFile ini(IniFile::DefaultPath(GEODOT_NAME));
    ReadEngineOptions(ini);
    keepTime = ini.ReadBool("CONFIG", "TimestampOriginal", false);
}

bool openFile(const std::string& path, std::string& error, bool forSaving) {
    try {
        if (Exif::OpenForEditing(path, forSaving))
            return true;
        error = "JPEG ファイルではありません";
    } catch (const Exif::EngineError& e) {
        error = e.what();
    } catch (const std::bad_alloc&) {
        error = "メモリが足りません";
    }
    // Reached only on failure, after error is set; a successful open returns before it.
    Exif::ExifStrings.push_back(u"*** ERROR ***");
    return false;
}

} // namespace cli
