// NMEA 0183 logs: RMC sentences give the date, time and position of each fix; the GGA
// sentence of the same fix gives its altitude. Any talker (GP, GN, GL, GA, BD …) is read.
#include "GpsLogParse.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <date/date.h>

namespace GpsLog {
namespace {

// An NMEA sentence has at most 82 characters; a longer line is no sentence.
constexpr std::size_t kMaxLine = 1024;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The fields of a sentence ("$" up to "*hh" or its end). A sentence without a checksum is read
// as it is, as many loggers write them; one whose checksum does not match is none: a line
// garbled or cut short must not give a position.
std::optional<std::vector<std::string_view>> checkedFields(std::string_view sentence) {
    std::size_t end = sentence.size();
    if (const std::size_t star = sentence.rfind('*'); star != std::string_view::npos) {
        if (star + 3 != sentence.size())
            return std::nullopt;
        const int high = hexDigit(sentence[star + 1]), low = hexDigit(sentence[star + 2]);
        unsigned sum = 0;
        for (std::size_t i = 1; i < star; ++i)
            sum ^= static_cast<unsigned char>(sentence[i]);
        if (high < 0 || low < 0 || sum != static_cast<unsigned>(high * 16 + low))
            return std::nullopt;
        end = star;
    }
    std::vector<std::string_view> fields;
    std::string_view body = sentence.substr(1, end - 1);
    while (true) {
        const std::size_t comma = body.find(',');
        fields.push_back(body.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        body.remove_prefix(comma + 1);
    }
    return fields;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits with at most one decimal point among them, nothing else.
bool plainDecimal(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c) || c == '.'; }) &&
           std::count(text.begin(), text.end(), '.') <= 1;
}

int twoDigits(std::string_view text, std::size_t pos) {
    return (text[pos] - '0') * 10 + (text[pos + 1] - '0');
}

// "hhmmss" with optional fractions, as milliseconds since midnight (below a millisecond is
// dropped).
std::optional<int> timeOfDay(std::string_view text) {
    if (text.size() < 6 || !plainDecimal(text) || (text.size() > 6 && text[6] != '.') ||
        text.size() == 7)
        return std::nullopt;
    const int hour = twoDigits(text, 0), minute = twoDigits(text, 2), second = twoDigits(text, 4);
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int millisecond = 0;
    for (std::size_t i = 7; i < 10; ++i)
        millisecond = millisecond * 10 + (i < text.size() ? text[i] - '0' : 0);
    return ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
}

// "ddmm.mmmm" or "dddmm.mmmm" and its hemisphere as signed degrees.
std::optional<double> angle(std::string_view text, std::string_view hemisphere, char positive,
                            char negative) {
    const std::size_t dot = std::min(text.find('.'), text.size());
    if (dot < 3 || !plainDecimal(text) || hemisphere.size() != 1 ||
        (hemisphere[0] != positive && hemisphere[0] != negative))
        return std::nullopt;
    const auto degrees = ParseDecimal(text.substr(0, dot - 2));
    const auto minutes = ParseDecimal(text.substr(dot - 2));
    if (!degrees || !minutes || *minutes >= 60)
        return std::nullopt;
    const double v = *degrees + *minutes / 60;
    return hemisphere[0] == negative ? -v : v;
}

constexpr int kDay = 86400 * 1000; // milliseconds

// A calendar date, none for an impossible one.
std::optional<date::sys_days> dateOf(int year, int month, int day) {
    const auto midnight = CivilTime(year, month, day, 0, 0, 0, 0);
    if (!midnight)
        return std::nullopt;
    return std::chrono::floor<date::days>(*midnight);
}

// Fixes are put together from the sentences of one epoch, whatever their order: RMC gives the
// position and the date, GGA the altitude (and the position when no RMC comes with it); ZDA
// gives only the date. A fix takes the date of its own RMC, else the date last given, counted
// on across midnight; fixes that come before any date wait for the first one, which dates them
// backwards.
class NmeaReader final : public LogReader {
  public:
    explicit NmeaReader(Collector& collector) : c_(collector) {}

    void feed(std::string_view piece) override {
        while (!piece.empty()) {
            const std::size_t newline = piece.find('\n');
            const std::string_view part = piece.substr(0, newline);
            if (line_.size() + part.size() > kMaxLine)
                overlong_ = true;
            else
                line_.append(part);
            if (newline == std::string_view::npos)
                return;
            endLine();
            piece.remove_prefix(newline + 1);
        }
    }

    void finish() override {
        endLine();
        endFix();
        if (!waiting_.empty() && c_.summary.missing.empty())
            c_.summary.missing = "日付がありません（RMC・ZDA なし）";
    }

  private:
    struct Fix {
        int tod = 0;
        std::optional<double> lat, lon;    // from RMC
        std::optional<double> ggaLat, ggaLon, alt; // from GGA
        std::optional<date::sys_days> date; // from RMC
    };
    struct Waiting {
        int tod;
        double lat, lon, alt;
    };

    void endLine() {
        const std::string_view line = TrimBlanks(line_);
        if (overlong_)
            c_.skip();
        else if (!line.empty())
            sentence(line);
        line_.clear();
        overlong_ = false;
    }

    void sentence(std::string_view line) {
        // Some loggers put their own time stamp in front of each sentence.
        const std::size_t dollar = line.find('$');
        const auto fields =
            dollar == std::string_view::npos ? std::nullopt : checkedFields(line.substr(dollar));
        if (!fields) {
            c_.skip();
            return;
        }
        const std::string_view address = (*fields)[0];
        // Proprietary sentences ("$P…") and other kinds carry nothing read here.
        if (address.size() != 5 || address[0] == 'P')
            return;
        const std::string_view kind = address.substr(2);
        if (kind == "RMC")
            rmc(*fields);
        else if (kind == "GGA")
            gga(*fields);
        else if (kind == "ZDA")
            zda(*fields);
    }

    // The fix of the epoch at `tod`: the one being put together, or a new one.
    Fix& fixAt(int tod) {
        if (!fix_ || fix_->tod != tod) {
            endFix();
            fix_ = Fix{};
            fix_->tod = tod;
        }
        return *fix_;
    }

    // $--RMC,time,status,lat,N/S,lon,E/W,speed,course,date,variation,E/W[,mode[,status]]
    void rmc(const std::vector<std::string_view>& f) {
        if (f.size() < 10) {
            c_.skip();
            return;
        }
        // No fix ("V", or mode "N": data not valid) is no position, and no fault of the log.
        if (f[2] != "A" || (f.size() > 12 && f[12] == "N"))
            return;
        const auto tod = timeOfDay(f[1]);
        const auto lat = angle(f[3], f[4], 'N', 'S');
        const auto lon = angle(f[5], f[6], 'E', 'W');
        const std::string_view d = f[9];
        std::optional<date::sys_days> date;
        if (d.size() == 6 && std::all_of(d.begin(), d.end(), isDigit)) {
            const int year = twoDigits(d, 4);
            // Two digits since the first GPS week (1980).
            date = dateOf(year + (year < 80 ? 2000 : 1900), twoDigits(d, 2), twoDigits(d, 0));
        }
        if (!tod || !lat || !lon || !date) {
            c_.skip();
            return;
        }
        Fix& fix = fixAt(*tod);
        fix.lat = lat, fix.lon = lon, fix.date = date;
    }

    // $--GGA,time,lat,N/S,lon,E/W,quality,satellites,hdop,altitude,M,separation,M,…
    void gga(const std::vector<std::string_view>& f) {
        if (f.size() < 11) {
            c_.skip();
            return;
        }
        if (f[6].empty() || f[6] == "0")
            return; // no fix
        const auto tod = timeOfDay(f[1]);
        const auto lat = angle(f[2], f[3], 'N', 'S');
        const auto lon = angle(f[4], f[5], 'E', 'W');
        // An empty altitude is none; anything else must read.
        const bool noAltitude = f[9].empty();
        const auto alt = f[10] == "M" ? ParseDecimal(f[9]) : std::nullopt;
        if (!tod || !lat || !lon || (!noAltitude && !alt)) {
            c_.skip();
            return;
        }
        Fix& fix = fixAt(*tod);
        fix.ggaLat = lat, fix.ggaLon = lon, fix.alt = alt;
    }

    // $--ZDA,time,day,month,year,zone hours,zone minutes: the date at that time, in UTC.
    void zda(const std::vector<std::string_view>& f) {
        if (f.size() < 5) {
            c_.skip();
            return;
        }
        const auto tod = timeOfDay(f[1]);
        int day = 0, month = 0, year = 0;
        const auto number = [](std::string_view s, int& out) {
            return !s.empty() && s.size() <= 4 && std::all_of(s.begin(), s.end(), isDigit) &&
                   (out = std::stoi(std::string(s)), true);
        };
        const auto date = number(f[2], day) && number(f[3], month) && number(f[4], year)
                              ? dateOf(year, month, day)
                              : std::nullopt;
        if (!tod || !date) {
            c_.skip();
            return;
        }
        endFix();
        dated(*date, *tod);
    }

    // A date source: the day at a time of day. The fixes waiting for one are dated backwards
    // from it: one later in the day than the fix after it came before a midnight.
    void dated(date::sys_days date, int tod) {
        std::vector<date::sys_days> days(waiting_.size());
        date::sys_days day = date;
        int after = tod;
        for (std::size_t i = waiting_.size(); i-- > 0;) {
            if (waiting_[i].tod > after)
                day -= date::days{1};
            after = waiting_[i].tod;
            days[i] = day;
        }
        for (std::size_t i = 0; i < waiting_.size(); ++i)
            c_.add(days[i] + Milliseconds{waiting_[i].tod}, waiting_[i].lat, waiting_[i].lon,
                   waiting_[i].alt);
        waiting_.clear();
        day_ = date;
        dayTod_ = tod;
    }

    // The fix put together so far goes to the points.
    void endFix() {
        if (!fix_)
            return;
        const Fix fix = *std::exchange(fix_, std::nullopt);
        const auto lat = fix.lat ? fix.lat : fix.ggaLat;
        const auto lon = fix.lon ? fix.lon : fix.ggaLon;
        if (!lat || !lon)
            return;
        const double alt = fix.alt.value_or(kNoAltitude);
        if (fix.date) {
            if (!waiting_.empty())
                dated(*fix.date, fix.tod);
            day_ = fix.date;
        } else if (!day_) {
            waiting_.push_back({fix.tod, *lat, *lon, alt});
            return;
        } else if (fix.tod + kDay / 2 < dayTod_) {
            *day_ += date::days{1}; // past midnight
        }
        dayTod_ = fix.tod;
        c_.add(*day_ + Milliseconds{fix.tod}, *lat, *lon, alt);
    }

    Collector& c_;
    std::string line_;
    bool overlong_ = false;
    std::optional<Fix> fix_;
    // The date of the fixes now, and the time of day it was last met at.
    std::optional<date::sys_days> day_;
    int dayTod_ = 0;
    std::vector<Waiting> waiting_;
};

} // namespace

std::unique_ptr<LogReader> MakeNmeaReader(Collector& collector) {
    return std::make_unique<NmeaReader>(collector);
}

} // namespace GpsLog
