// Reading logs: the format from the content, the bytes in pieces, and the merge into a track.
#include "GpsLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "GpsLogParse.h"

namespace GpsLog {
namespace {

// Text in another encoding turned into UTF-8 as it comes, in pieces of any size: a character
// cut between two pieces waits for the rest.
class ToUtf8 {
  public:
    // None when the system cannot read the encoding.
    static std::unique_ptr<ToUtf8> For(const std::string& encoding) {
        const iconv_t cd = iconv_open("UTF-8", encoding.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1))
            return nullptr;
        return std::unique_ptr<ToUtf8>(new ToUtf8(cd));
    }
    ~ToUtf8() { iconv_close(cd_); }
    ToUtf8(const ToUtf8&) = delete;
    ToUtf8& operator=(const ToUtf8&) = delete;

    // The UTF-8 of the piece (and of what waited from the one before), up to a byte that is no
    // character of the encoding or a character the last piece cuts off; `ok` false then.
    struct Text {
        std::string text;
        bool ok = true;
    };
    Text convert(std::string_view piece, bool last) {
        pending_.append(piece);
        std::string out(pending_.size() * 3 + 16, '\0');
        char* in = pending_.data();
        std::size_t inLeft = pending_.size();
        char* to = out.data();
        std::size_t toLeft = out.size();
        while (inLeft > 0) {
            if (iconv(cd_, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1))
                continue;
            if (errno == E2BIG) {
                const std::size_t done = out.size() - toLeft;
                out.resize(out.size() * 2);
                to = out.data() + done;
                toLeft = out.size() - done;
                continue;
            }
            if (errno == EINVAL && !last)
                break; // the rest of a character comes with the next piece
            out.resize(out.size() - toLeft);
            return {std::move(out), false};
        }
        pending_.erase(0, pending_.size() - inLeft);
        out.resize(out.size() - toLeft);
        return {std::move(out), true};
    }

  private:
    explicit ToUtf8(iconv_t cd) : cd_(cd) {}

    iconv_t cd_;
    std::string pending_;
};

// The encoding an XML declaration at the start of `head` names, lower-cased; empty without one.
std::string declaredEncoding(std::string_view head) {
    if (!head.starts_with("<?xml"))
        return {};
    const std::string_view declaration = head.substr(0, head.find("?>"));
    const std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return {};
    const std::size_t quote = declaration.find_first_of("\"'", at);
    if (quote == std::string_view::npos)
        return {};
    const std::size_t close = declaration.find(declaration[quote], quote + 1);
    if (close == std::string_view::npos)
        return {};
    std::string name(declaration.substr(quote + 1, close - quote - 1));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Decides the encoding and the format from the first bytes, then hands every byte from there
// on, as UTF-8, to the reader of that format. UTF-16 (with its byte-order mark) and any
// encoding an XML declaration names are turned into UTF-8 first; the format is told by the
// first character that is not a blank. Pieces may be of any size, so the start is gathered
// until it tells.
class Dispatcher final : public LogReader {
  public:
    explicit Dispatcher(Collector& collector) : c_(collector) {}

    void feed(std::string_view piece) override { take(piece, false); }

    void finish() override {
        take({}, true);
        // A reading stopped by a bad byte has said why; the reader is not asked for more.
        if (reader_ && !stopped_)
            reader_->finish();
    }

  private:
    // Enough of the start to hold an XML declaration.
    static constexpr std::size_t kHead = 512;

    void take(std::string_view piece, bool last) {
        if (stopped_)
            return;
        std::string rest;
        if (!encodingKnown_) {
            // Exactly the first bytes decide, however the log is handed over.
            head_.append(piece);
            if (head_.size() < kHead && !last)
                return;
            if (head_.size() > kHead) {
                rest = head_.substr(kHead);
                head_.resize(kHead);
            }
            decideEncoding(last && rest.empty());
            if (stopped_)
                return;
            piece = rest;
        }
        ToUtf8::Text converted;
        if (toUtf8_) {
            converted = toUtf8_->convert(piece, last);
            piece = converted.text;
        }
        // What could be read goes on before a bad byte stops the reading.
        if (reader_) {
            reader_->feed(piece);
        } else {
            head_.append(piece);
            decideFormat(last || !converted.ok);
        }
        if (!converted.ok)
            stop("文字コード「" + encoding_ + "」として読めないバイトがあります");
    }

    // The text cannot be read on: what was read before it stays.
    void stop(std::string why) {
        stopped_ = true;
        c_.summary.problem = std::move(why);
    }

    // Turns the head gathered so far, and what follows, into UTF-8 from `encoding`.
    void convertFrom(const std::string& encoding, std::size_t skip, bool last) {
        encoding_ = encoding;
        toUtf8_ = ToUtf8::For(encoding);
        if (!toUtf8_)
            return stop("文字コード「" + encoding + "」を読めません");
        ToUtf8::Text text = toUtf8_->convert(std::string_view(head_).substr(skip), last);
        head_ = std::move(text.text);
        if (!text.ok) {
            decideFormat(true);
            stop("文字コード「" + encoding + "」として読めないバイトがあります");
        }
    }

    void decideEncoding(bool last) {
        static constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF", kUtf16LE = "\xFF\xFE",
                                          kUtf16BE = "\xFE\xFF";
        encodingKnown_ = true;
        if (head_.starts_with(kUtf16LE) || head_.starts_with(kUtf16BE))
            return convertFrom(head_.starts_with(kUtf16LE) ? "UTF-16LE" : "UTF-16BE", 2, last);
        if (head_.starts_with(kUtf8Mark))
            head_.erase(0, kUtf8Mark.size());
        const std::size_t start = std::min(head_.find_first_not_of(" \t\r\n"), head_.size());
        const std::string encoding = declaredEncoding(std::string_view(head_).substr(start));
        if (!encoding.empty() && encoding != "utf-8" && encoding != "utf8" &&
            encoding != "us-ascii" && encoding != "ascii")
            convertFrom(encoding, 0, last);
    }

    void decideFormat(bool last) {
        const std::size_t start = std::min(head_.find_first_not_of(" \t\r\n"), head_.size());
        if (start >= head_.size() && !last)
            return;
        const bool xml = start < head_.size() && head_[start] == '<';
        c_.summary.format = xml ? Format::Gpx : Format::Nmea; // the XML's root tells GPX from KML
        // Text turned into UTF-8 is read as UTF-8 whatever its declaration says.
        reader_ = xml ? MakeXmlReader(c_, toUtf8_ != nullptr) : MakeNmeaReader(c_);
        reader_->feed(std::string_view(head_).substr(start)); // XML may not begin with blanks
        head_.clear();
    }

    Collector& c_;
    std::unique_ptr<LogReader> reader_;
    std::unique_ptr<ToUtf8> toUtf8_;
    std::string encoding_;
    bool encodingKnown_ = false, stopped_ = false;
    std::string head_;
};

// Reads through `read`, which calls its argument with each piece of the log in turn. On an
// error `out` is left as it was.
template <typename Read>
LogSummary readWith(const std::string& name, std::vector<Point>& out, Read read) {
    const std::size_t before = out.size();
    LogSummary summary;
    summary.name = name;
    Collector collector{out, summary};
    try {
        const std::unique_ptr<LogReader> reader = MakeLogReader(collector);
        read([&](std::string_view piece) { reader->feed(piece); });
        reader->finish();
        collector.settle();
        if (collector.foreignXml)
            throw Exif::EngineError("「" + name +
                                    "」は GPS のログではありません (GPX、KML、NMEA "
                                    "のどれでもありません)");
        if (summary.points == 0 && !summary.missing.empty())
            throw Exif::EngineError("「" + name + "」の位置を使えません: " + summary.missing);
        if (summary.points == 0)
            throw Exif::EngineError(
                "「" + name + "」に時刻のある位置がありません" +
                (summary.problem.empty() ? std::string() : " (" + summary.problem + ")"));
    } catch (...) {
        out.resize(before);
        throw;
    }
    return summary;
}

} // namespace

std::unique_ptr<LogReader> MakeLogReader(Collector& collector) {
    return std::make_unique<Dispatcher>(collector);
}

LogSummary ReadLog(std::span<const std::uint8_t> bytes, const std::string& name,
                   std::vector<Point>& out) {
    return readWith(name, out, [&](auto&& feed) {
        feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
}

namespace {

// "200.0 GB", "2.0 GB", "512.3 MB": sizes in units of 1024, as file managers show them.
std::string sizeText(std::uint64_t bytes) {
    char text[32];
    const double gb = static_cast<double>(bytes) / (1 << 30);
    if (gb >= 1)
        std::snprintf(text, sizeof text, "%.1f GB", gb);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

[[noreturn]] void tooLarge(const std::string& path, std::uint64_t bytes, bool atLeast) {
    throw Exif::EngineError("「" + path + "」は GPS ログとしては大きすぎます (" +
                            (atLeast ? "少なくとも " : "") + sizeText(bytes) + "。読み込めるのは " +
                            sizeText(kLargestLogBytes) + " までです)");
}

} // namespace

LogSummary ReadLogFile(const std::string& path, std::vector<Point>& out,
                       const ReadProgress& progress) {
    auto fail = [&](int err) {
        throw Exif::EngineError("「" + path + "」を読み込めません (" + std::strerror(err) + ")");
    };
    // Without blocking: opening a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail(errno);
    // A device or a pipe has no end to read to.
    if (!S_ISREG(st.st_mode))
        throw Exif::EngineError("「" + path + "」を読み込めません: 通常のファイルではありません");
    // Refused before a byte is read; the points need memory only as they come, never in
    // proportion to a size the file merely declares.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kLargestLogBytes)
        tooLarge(path, size, false);
    return readWith(path, out, [&](auto&& feed) {
        std::vector<char> buffer(1 << 20);
        std::uint64_t read = 0;
        while (true) {
            if (progress && !progress(read, size))
                throw LogCancelled();
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(errno);
            if (n == 0)
                return;
            // A file that grows while it is read is held to the same bound.
            read += static_cast<std::uint64_t>(n);
            if (read > kLargestLogBytes)
                tooLarge(path, read, true);
            feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
    });
}

const LogSummary& AddLog(Track& track, const std::string& path, const ReadProgress& progress) {
    const std::size_t read = track.points.size();
    LogSummary summary = ReadLogFile(path, track.points, progress);
    // A log of only way points goes with the way points.
    std::vector<Point>& points = summary.waypointsOnly ? track.waypoints : track.points;
    const std::size_t before = summary.waypointsOnly ? track.waypoints.size() : read;
    try {
        if (summary.waypointsOnly) {
            track.waypoints.insert(track.waypoints.end(), track.points.begin() + static_cast<std::ptrdiff_t>(read),
                                   track.points.end());
            track.points.resize(read);
        }
        track.logs.push_back(std::move(summary));
    } catch (...) {
        track.points.resize(read);
        points.resize(before);
        throw;
    }
    auto earlier = [](const Point& a, const Point& b) { return a.time < b.time; };
    const auto middle = points.begin() + static_cast<std::ptrdiff_t>(before);
    // Logs are nearly always in time order already; sorting is for those that are not.
    if (!std::is_sorted(middle, points.end(), earlier))
        std::stable_sort(middle, points.end(), earlier);
    std::inplace_merge(points.begin(), middle, points.end(), earlier);
    return track.logs.back();
}

} // namespace GpsLog
