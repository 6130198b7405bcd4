// The time stamps of saved files: the picture's date as a file time, and back.
#include "Exif.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

#include "ExifDetails.h"
#include "NumberText.h"

namespace Exif {

double TimestampFor(double fileDate) {
    auto yearOf = [](double dateTime) {
        int y, mo, d, h, mi, s;
        NumberText::DecodeDateTime(dateTime, y, mo, d, h, mi, s);
        return y;
    };
    // The priority: DateTime, then DateTimeOriginal, then DateTimeDigitized.
    double stamp = fileDate;
    // Each later candidate overwrites the stamp, so listing them lowest priority first leaves the
    // highest one with a year after 1900; DateTime9004 in 2001 and DateTime0132 in 2005 give the
    // 2005 date.
    for (double candidate : {ExifDetails::DateTime9004, ExifDetails::DateTime9003,
                             ExifDetails::DateTime0132})
        if (yearOf(candidate) > 1900)
            stamp = candidate;
    return stamp;
}

std::optional<timespec> FileTimeFromLocal(double localDateTime) {
    std::tm tm{};
    NumberText::DecodeDateTime(localDateTime, tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour,
                               tm.tm_min, tm.tm_sec);
    // DecodeDateTime gives the calendar year and a month from 1, while std::tm counts years from
    // 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // -1 lets mktime decide from the date itself whether daylight saving applies.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return timespec{t, 0};
}

void SetFileTime(const std::string& path, double localDateTime) {
    const std::optional<timespec> modified = FileTimeFromLocal(localDateTime);
    // The access time is left alone by UTIME_OMIT; the zero placeholder only fills the array, and
    // the check below stops utimensat from running with it.
    const timespec times[2] = {{0, UTIME_OMIT}, modified.value_or(timespec{})}; // access time stays
    if (!modified || utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw EngineError("「" + path + "」の日時を設定できません (" + std::strerror(errno) + ")");
}

double FileTimeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw EngineError("「" + path + "」の日時を読めません (" + std::strerror(errno) + ")");
    std::tm tm{};
    // Only whole seconds are kept, in local time, mirroring FileTimeFromLocal.
    localtime_r(&st.st_mtime, &tm);
    double value = 0;
    NumberText::EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                               tm.tm_min, tm.tm_sec, value);
    return value;
}

} // namespace Exif
