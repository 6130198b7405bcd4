// Opening a file for editing without a window: the engine and the registers reset, the file
// read and analysed.
#include "Exif.h"

#include "ExifDetails.h"
#include "TemporaryFile.h"

namespace Exif {

bool OpenForEditing(const std::string& path, bool forSaving) {
    ResetEngine();
    ExifDetails::PrepareRegistersForOpen({});
    // What saves cut short by a crash left beside the file goes the first time its folder is
    // visited, whether or not this file is saved.
    RemoveStaleTemporaryFilesBeside(path);
    // Read as far as the analysis goes; the image data is copied from the file when saved,
    // checked against the fingerprint taken now.
    FmStream.openFile(path, forSaving);
    // The picture size, for the mandatory tags of a new EXIF block.
    JpegFrameSize(MainWidth, MainHeight);
    return AnalyzeExif();
}

SaveRequest GpsSaveRequest(const std::string& path) {
    UpdateGPS();
    WriteJpeg();
    SaveRequest request{path, std::move(ToStream), {}};
    request.options.mustExist = true;
    request.options.unchangedSince = FmStream.sourceFingerprint();
    return request;
}

} // namespace Exif
