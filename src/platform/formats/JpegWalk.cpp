#include "platform/formats/JpegWalk.h"

#include "platform/formats/BoundedImage.h"

#include <algorithm>
#include <cstring>

namespace corvane {

namespace {

// The markers that start a frame: every SOFn, not DHT, JPG or DAC among them.
bool isFrameMarker(uchar code)
{
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// COM and APP0 to APP15.
bool isMetadataMarker(uchar code)
{
    return code == 0xFE || (code & 0xF0) == 0xE0;
}

bool isRestartMarker(uchar code)
{
    return code >= 0xD0 && code <= 0xD7;
}

// Markers the decoder takes without a length: restarts, a second start of
// image, TEM, and the reserved ones, which within a scan that has restart
// markers it passes over alone as it looks for the next restart (anywhere
// else it gives up at them).
bool hasNoLength(uchar code)
{
    return code < 0xC0 || isRestartMarker(code) || code == 0xD8;
}

constexpr uchar startOfScan = 0xDA;
constexpr uchar numberOfLines = 0xDC;

// The blocks of 8 pixels that `pixels` at `factor` of the `largest`
// sampling factor take.
qint64 blocksAcross(qint64 pixels, int factor, int largest)
{
    return (pixels * factor + 8 * largest - 1) / (8 * largest);
}

} // namespace

bool JpegWalk::feed(const uchar *data, qint64 size)
{
    qint64 at = 0;
    while (at < size && m_state != State::end) {
        switch (m_state) {
        case State::seekMarker: {
            const void *ff = std::memchr(data + at, 0xFF, size_t(size - at));
            const qint64 next = ff ? static_cast<const uchar *>(ff) - data : size;
            if (m_inScan)
                m_entropyBytes += next - at;
            at = next;
            if (ff) {
                ++at;
                m_state = State::marker;
            }
            break;
        }
        case State::marker: {
            const uchar code = data[at++];
            if (code == 0xFF)
                break;
            if (code == 0x00) {
                m_entropyBytes += m_inScan;
                m_state = State::seekMarker;
                break;
            }
            // Restart markers go on with the scan; any other ends it.
            m_inScan = m_inScan && isRestartMarker(code);
            if (code == 0xD9)
                m_state = State::end;
            else if (hasNoLength(code))
                m_state = State::seekMarker;
            else {
                m_code = code;
                m_state = State::lengthHigh;
            }
            break;
        }
        case State::lengthHigh:
            m_remaining = qint64(data[at++]) << 8;
            m_state = State::lengthLow;
            break;
        case State::lengthLow:
            m_remaining |= data[at++];
            if (!startSegment())
                return false;
            break;
        case State::segment: {
            const qint64 taken = std::min(m_remaining, size - at);
            const qint64 offset = m_length - m_remaining;
            if (m_keeping && offset < qint64(m_kept.size()))
                std::memcpy(m_kept.data() + offset, data + at,
                            size_t(std::min(qint64(m_kept.size()) - offset, taken)));
            at += taken;
            m_remaining -= taken;
            if (m_remaining == 0 && !endSegment())
                return false;
            break;
        }
        case State::end: break;
        }
    }
    return true;
}

bool JpegWalk::startSegment()
{
    // The decoder steps over the length of a comment, an application
    // segment or a DNL too short to hold itself, and reads on after it. At
    // such a length of any other segment it gives up, and at a scan before
    // any frame.
    const bool steppedOver = isMetadataMarker(m_code) || m_code == numberOfLines;
    if ((m_remaining < 2 && !steppedOver) || (m_code == startOfScan && !m_frameSeen)) {
        m_state = State::end;
        return true;
    }
    m_remaining = std::max<qint64>(m_remaining - 2, 0);
    m_length = m_remaining;
    if (m_code == startOfScan && ++m_scans > BoundedImage::maximumJpegScans)
        return false;
    if (isMetadataMarker(m_code) && !countMetadata(m_remaining))
        return false;
    const bool firstFrame = !m_frameSeen && isFrameMarker(m_code);
    m_frameSeen = m_frameSeen || firstFrame;
    m_keeping = firstFrame || m_code == startOfScan;
    m_kept.fill(0);
    if (m_remaining == 0)
        return endSegment();
    m_state = State::segment;
    return true;
}

bool JpegWalk::endSegment()
{
    m_state = State::seekMarker;
    m_inScan = m_code == startOfScan;
    if (!m_keeping)
        return true;
    m_keeping = false;
    return m_code == startOfScan ? takeScan() : takeFrame();
}

// False once past the bounds, sizing too: no real file comes near them, and
// a flood before the frame would cost every walk its whole length.
bool JpegWalk::countMetadata(qint64 bytes)
{
    m_metadataBytes += bytes;
    m_tooMuchMetadata = m_tooMuchMetadata ||
                        ++m_metadataSegments > BoundedImage::maximumJpegMetadataSegments ||
                        m_metadataBytes > BoundedImage::maximumJpegMetadataBytes;
    return !m_tooMuchMetadata;
}

bool JpegWalk::takeFrame()
{
    // Precision, height, width, the count of components, and three bytes
    // for each: its identifier, sampling factors and quantization table.
    const auto word = [this](int at) { return int(m_kept[at]) << 8 | m_kept[at + 1]; };
    const int components = m_kept[5];
    if (components > 0 && m_length == 6 + 3 * components && word(1) > 0 && word(3) > 0)
        m_size = QSize(word(3), word(1));
    if (m_toFrame || !m_size.isValid()) {
        m_state = State::end;
        return true;
    }
    // Baseline, extended and progressive frames of Huffman codes: no tile
    // server, photo service or app bundle serves lossless, hierarchical or
    // arithmetic-coded ones, and an arithmetic-coded scan costs the decoder
    // its whole band with no data at all.
    m_unreadFrame = m_code > 0xC2 || components > frameComponents;
    m_progressive = m_code == 0xC2;
    m_components = std::min(components, frameComponents);
    std::copy_n(m_kept.begin() + 6, 3 * m_components, m_frame.begin());
    for (int c = 0; c < m_components; ++c) {
        const int across = m_frame[3 * c + 1] >> 4, down = m_frame[3 * c + 1] & 0x0F;
        m_unreadFrame = m_unreadFrame || across < 1 || across > 4 || down < 1 || down > 4;
        m_widestSampling = std::max(m_widestSampling, across);
        m_tallestSampling = std::max(m_tallestSampling, down);
    }
    return !m_unreadFrame;
}

int JpegWalk::area(int index) const
{
    return (m_frame[3 * index + 1] >> 4) * (m_frame[3 * index + 1] & 0x0F);
}

qint64 JpegWalk::units() const
{
    return blocksAcross(m_size.width(), 1, m_widestSampling) *
           blocksAcross(m_size.height(), 1, m_tallestSampling);
}

qint64 JpegWalk::blocks(int index) const
{
    if (index >= 0)
        return blocksAcross(m_size.width(), m_frame[3 * index + 1] >> 4, m_widestSampling) *
               blocksAcross(m_size.height(), m_frame[3 * index + 1] & 0x0F, m_tallestSampling);
    qint64 perUnit = 0;
    for (int c = 0; c < m_components; ++c)
        perUnit += area(c);
    return units() * perUnit;
}

bool JpegWalk::takeScan()
{
    // The count of components, a selector and tables for each, then the
    // band and the bits of successive approximation. The decoder gives up
    // at a header of another shape, so it costs nothing.
    const int count = m_kept[0];
    if (count < 1 || count > scanComponents || m_length != 4 + 2 * count)
        return true;
    const int first = m_kept[1 + 2 * count], last = m_kept[2 + 2 * count];
    const qint64 band = m_progressive && first <= last && last <= 63 ? last - first + 1 : 64;
    // A scan of one component covers its own blocks; one of several covers
    // whole units of the largest sampling, the edges too. Components may
    // share an identifier, and a scan naming it more than once then takes
    // another of them each time: each time the largest not yet taken is
    // counted.
    qint64 alone = 0, perUnit = 0;
    std::array<bool, frameComponents> taken{};
    for (int s = 0; s < count; ++s) {
        int largest = -1;
        for (int c = 0; c < m_components; ++c) {
            if (m_frame[3 * c] != m_kept[1 + 2 * s])
                continue;
            alone = std::max(alone, blocks(c));
            if (!taken[c] && (largest < 0 || area(c) > area(largest)))
                largest = c;
        }
        if (largest >= 0) {
            taken[largest] = true;
            perUnit += area(largest);
        }
    }
    const qint64 covered = count == 1 ? alone : units() * perUnit;
    m_work += covered * (band + BoundedImage::jpegBlockWork);
    m_tooMuchWork = m_work > BoundedImage::maximumJpegWorkPerBlock * blocks();
    return !m_tooMuchWork;
}

const QString *JpegWalk::refusal() const
{
    if (m_unreadFrame)
        return &BoundedImage::unreadableText;
    const bool holdsItsPicture =
        m_scans == 0 || qint64(m_size.width()) * m_size.height() <=
                            BoundedImage::maximumJpegPixelsPerByte * m_entropyBytes;
    return m_scans > BoundedImage::maximumJpegScans || m_tooMuchMetadata || m_tooMuchWork ||
                   !holdsItsPicture
               ? &BoundedImage::tooCostlyText
               : nullptr;
}

} // namespace corvane
