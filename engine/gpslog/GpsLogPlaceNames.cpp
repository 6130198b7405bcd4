// The place names the map services give placed photos, and what is said of those they could not.
#include "GpsLog.h"

#include <algorithm>

#include "Exif.h"
#include "ExifDetails.h"
#include "TextCodec.h"

namespace GpsLog {

// A name that trims to nothing stores nothing and returns false, so the caller treats it as no
// answer; the XMP place fields are written only when `xmpFields` asks.
bool StorePlaceName(const Places::PlaceName& name, bool xmpFields) {
    const std::u16string text = ExifDetails::Trim(TextCodec::FromUtf8(name.text));
    if (text.empty())
        return false;
    ExifDetails::NewTag1C = text;
    if (xmpFields)
        Exif::SetXmpPlace({name.state, name.city, name.location, name.country, name.countryCode});
    return true;
}

// Empty when a name was stored; otherwise the caller's `problem`, or a stock message when that is
// empty.
std::string StorePlaceAnswer(const std::optional<Places::PlaceName>& name,
                             const std::string& problem, bool xmpFields) {
    if (name && StorePlaceName(*name, xmpFields))
        return {};
    return problem.empty() ? "この位置の地名は見つかりませんでした" : problem;
}

// Each reason is kept once, in the order it was first met, with how many photos gave it.
void MissingPlaceNames::add(const std::string& reason) {
    ++count_;
    const auto known = std::find_if(reasons_.begin(), reasons_.end(),
                                     [&](const auto& r) { return r.first == reason; });
    if (known != reasons_.end())
        ++known->second;
    else
        reasons_.emplace_back(reason, 1);
}

std::string MissingPlaceNames::summary() const {
    if (count_ == 0)
        return {};
    std::string line = "測位地点の名称を取得できなかった写真が " + std::to_string(count_) + " 枚あります: ";
    // With one reason its count equals the total, so it is left out; two reasons seen 2 and 1
    // times read "… 3 枚あります: A (2 枚)、B (1 枚)".
    if (reasons_.size() == 1)
        return line + reasons_.front().first;
    for (std::size_t i = 0; i < reasons_.size(); ++i)
        line += (i ? "、" : "") + reasons_[i].first + " (" + std::to_string(reasons_[i].second) + " 枚)";
    return line;
}

} // namespace GpsLog
