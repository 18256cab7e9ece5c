// Opens a GPX file, reads it whole and decodes it to UTF-8; its track points
// are read in GPXTrackReader.
#include "location/GPXParser.h"

#include "location/GPXTrackReader.h"
#include "platform/files/RegularFile.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {
namespace {

enum class ReadResult { read, failed, tooLarge };

// Reads the whole file from its start, however its size changes meanwhile,
// but never more than the limit allows.
ReadResult readAll(int descriptor, std::string &bytes)
{
    constexpr auto limit = static_cast<std::size_t>(GPXParser::maximumFileSize);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return ReadResult::failed;
    if (status.st_size > GPXParser::maximumFileSize)
        return ReadResult::tooLarge;
    bytes.clear();
    bytes.resize(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1);
    std::size_t filled = 0;
    for (;;) {
        // One byte past the limit tells a file that grew too large.
        if (filled > limit)
            return ReadResult::tooLarge;
        if (filled == bytes.size())
            bytes.resize(std::min(bytes.size() * 2, limit + 1));
        const ssize_t count = ::pread(descriptor, bytes.data() + filled, bytes.size() - filled,
                                      static_cast<off_t>(filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return ReadResult::failed;
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    return ReadResult::read;
}

// The value of "encoding" in an XML declaration at the start of `text`, or
// nothing when there is no declaration or it names none. Sets `column` to
// where the name begins.
std::optional<std::string_view> declaredEncoding(std::string_view text, int &column)
{
    if (!text.starts_with("<?xml"))
        return std::nullopt;
    const std::size_t close = text.find("?>");
    if (close == std::string_view::npos)
        return std::nullopt;
    const std::string_view declaration = text.substr(0, close);
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return std::nullopt;
    at += std::strlen("encoding");
    const auto skipSpace = [&] {
        while (at < declaration.size() && std::strchr(" \t\r\n", declaration[at]))
            ++at;
    };
    skipSpace();
    if (at >= declaration.size() || declaration[at] != '=')
        return std::nullopt;
    ++at;
    skipSpace();
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return std::nullopt;
    const char quote = declaration[at++];
    const std::size_t end = declaration.find(quote, at);
    if (end == std::string_view::npos)
        return std::nullopt;
    // The declaration is ASCII: its bytes are its characters.
    const std::size_t lineStart = declaration.find_last_of("\r\n", at);
    column = int(at - (lineStart == std::string_view::npos ? 0 : lineStart + 1)) + 1;
    return declaration.substr(at, end - at);
}

enum class SourceEncoding { utf8, utf16le, utf16be, utf32le, utf32be };

// The encoding from a byte-order mark or the first character's layout, and
// the length of the mark.
std::pair<SourceEncoding, std::size_t> detectEncoding(std::string_view bytes)
{
    const auto startsWith = [&](std::string_view prefix) { return bytes.starts_with(prefix); };
    using namespace std::string_view_literals;
    if (startsWith("\xEF\xBB\xBF"sv))
        return {SourceEncoding::utf8, 3};
    if (startsWith("\x00\x00\xFE\xFF"sv))
        return {SourceEncoding::utf32be, 4};
    if (startsWith("\xFF\xFE\x00\x00"sv))
        return {SourceEncoding::utf32le, 4};
    if (startsWith("\xFE\xFF"sv))
        return {SourceEncoding::utf16be, 2};
    if (startsWith("\xFF\xFE"sv))
        return {SourceEncoding::utf16le, 2};
    if (startsWith("\x00\x00\x00<"sv))
        return {SourceEncoding::utf32be, 0};
    if (startsWith("<\x00\x00\x00"sv))
        return {SourceEncoding::utf32le, 0};
    if (startsWith("\x00<\x00?"sv))
        return {SourceEncoding::utf16be, 0};
    if (startsWith("<\x00?\x00"sv))
        return {SourceEncoding::utf16le, 0};
    return {SourceEncoding::utf8, 0};
}

// Whether a declared encoding is one of Unicode's wider forms, which a file
// laid out in single bytes cannot be in.
bool isWideUnicode(const QString &name)
{
    switch (QStringConverter::encodingForName(name.toLatin1().constData())
                .value_or(QStringConverter::Utf8)) {
    case QStringConverter::Utf16:
    case QStringConverter::Utf16LE:
    case QStringConverter::Utf16BE:
    case QStringConverter::Utf32:
    case QStringConverter::Utf32LE:
    case QStringConverter::Utf32BE: return true;
    default: return false;
    }
}

} // namespace

std::string GPXParser::utf8Text(std::string bytes)
{
    const auto [encoding, markLength] = detectEncoding(bytes);
    const std::string_view text = std::string_view(bytes).substr(markLength);
    const auto decode = [&](QStringDecoder decoder) {
        const QString decoded = decoder(QByteArrayView(text.data(), qsizetype(text.size())));
        return decoded.toStdString();
    };
    const auto convert = [&](QStringConverter::Encoding from) {
        return decode(QStringDecoder(from, QStringConverter::Flag::Stateless));
    };
    switch (encoding) {
    case SourceEncoding::utf16le: return convert(QStringConverter::Utf16LE);
    case SourceEncoding::utf16be: return convert(QStringConverter::Utf16BE);
    case SourceEncoding::utf32le: return convert(QStringConverter::Utf32LE);
    case SourceEncoding::utf32be: return convert(QStringConverter::Utf32BE);
    case SourceEncoding::utf8: break;
    }
    int column = 1;
    const std::optional<std::string_view> declared =
        markLength == 0 ? declaredEncoding(bytes, column) : std::nullopt;
    const QString name = declared ? QString::fromLatin1(*declared).toLower() : QString();
    // A single-byte file that calls itself UTF-16 is read as the bytes it is.
    if (!declared || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
        isWideUnicode(name)) {
        bytes.erase(0, markLength);
        return bytes;
    }
    if (name == "iso-8859-1" || name == "latin1" || name == "iso8859-1")
        return convert(QStringConverter::Latin1);
    // Windows code pages, the other ISO 8859 parts and whatever else the
    // platform's converters know by name.
    QStringDecoder decoder(name.toLatin1().constData(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        throw XMLError("Unsupported encoding \"" + std::string(*declared) + "\"", 1, column);
    return decode(std::move(decoder));
}

GPXParser::Error::Error(ParserError code) : Failure(GPXParser::description(code)), code_(code)
{
}

GPXParser::XMLError::XMLError(std::string message, int line, int column)
    : Failure("The file is not a readable GPX file: " + message + " (line " + std::to_string(line) +
              ", column " + std::to_string(column) + ")."),
      message_(std::move(message)), line_(line), column_(column)
{
}

std::string GPXParser::description(ParserError code)
{
    switch (code) {
    case ParserError::resourceNotFoundError: return "The file could not be found or opened.";
    case ParserError::noLocationsError: return "The file holds fewer than two track points.";
    case ParserError::fileTooLarge: return routeFileTooLargeText();
    case ParserError::unknown: break;
    }
    return "An unknown error occurred while reading the file.";
}

double GPXParser::systemTime()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

GPXParser::GPXParser(const std::filesystem::path &path, Clock clock) : clock_(std::move(clock))
{
    RegularFile file(path);
    if (!file.isOpen())
        throw Error(ParserError::resourceNotFoundError);
    // Refused before a byte of it is read.
    if (file.size() > maximumFileSize)
        throw Error(ParserError::fileTooLarge);
    descriptor_ = file.release();
}

namespace {

std::filesystem::path localPath(const QUrl &url)
{
    if (!url.isLocalFile())
        throw GPXParser::Error(GPXParser::ParserError::resourceNotFoundError);
    return std::filesystem::path(url.toLocalFile().toStdString());
}

} // namespace

GPXParser::GPXParser(const QUrl &url, Clock clock) : GPXParser(localPath(url), std::move(clock))
{
}

GPXParser::GPXParser(GPXParser &&other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), clock_(std::move(other.clock_))
{
}

GPXParser &GPXParser::operator=(GPXParser &&other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        clock_ = std::move(other.clock_);
    }
    return *this;
}

GPXParser::~GPXParser()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

GPXParser::Result GPXParser::parse()
{
    std::string bytes;
    const ReadResult read = descriptor_ < 0 ? ReadResult::failed : readAll(descriptor_, bytes);
    if (read == ReadResult::tooLarge)
        throw Error(ParserError::fileTooLarge);
    if (read != ReadResult::read)
        throw Error(ParserError::unknown);
    const std::string text = utf8Text(std::move(bytes));
    return readTrackPoints(text, clock_ ? clock_() : systemTime());
}

} // namespace corvane
