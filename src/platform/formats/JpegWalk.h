#pragma once

#include <QSize>
#include <QString>

#include <array>

namespace corvane {

// Walks a JPEG as the decoder meets it, before the decoder sees a byte, to
// tell what decoding it would cost. Each marker segment is skipped by its
// length, and after it the next marker is looked for as the decoder looks
// for it: a 0xFF byte followed by one that is neither 0x00 (a stuffed byte
// of entropy-coded data) nor 0xFF (fill). So entropy-coded data, restart
// markers and the bytes of other segments are never taken for a scan. The
// walk goes on wherever the decoder goes on, and ends only where the
// decoder ends or gives up. The size is the first frame's; the scans, their
// work and the bytes of their entropy-coded data are counted, and so are
// the comment and application segments. Each byte is looked at once.
class JpegWalk {
public:
    // Stops at the first frame when only its size is wanted.
    explicit JpegWalk(bool toFrame) : m_toFrame(toFrame) {}

    // The bytes after the start-of-image marker, block by block; false once
    // the data is refused, whatever follows.
    bool feed(const uchar *data, qint64 size);

    bool ended() const { return m_state == State::end; }

    // The size the frame gives: invalid without one, or for one the
    // decoder refuses (too short for its components, or empty).
    QSize size() const { return m_size; }

    // Why the decoder should not see the data walked, or null: a frame of a
    // kind or shape not read here, more scans or metadata than allowed,
    // scans working through the picture more often than real encoders
    // have them, or too little data for the picture the frame claims.
    const QString *refusal() const;

private:
    enum class State { seekMarker, marker, lengthHigh, lengthLow, segment, end };

    // The most components the decoder takes in a frame, and in a scan.
    static constexpr int frameComponents = 10;
    static constexpr int scanComponents = 4;

    bool startSegment();
    bool endSegment();
    bool countMetadata(qint64 bytes);
    bool takeFrame();
    bool takeScan();
    // The blocks one unit of the largest sampling holds of the component at
    // `index`; the units of the picture; the blocks of the picture, or of
    // its component at `index` alone.
    int area(int index) const;
    qint64 units() const;
    qint64 blocks(int index = -1) const;

    const bool m_toFrame;
    State m_state = State::seekMarker;
    uchar m_code = 0;
    qint64 m_remaining = 0;
    qint64 m_length = 0;
    int m_scans = 0;
    int m_metadataSegments = 0;
    qint64 m_metadataBytes = 0;
    bool m_tooMuchMetadata = false;
    bool m_inScan = false;
    qint64 m_entropyBytes = 0;
    qint64 m_work = 0;
    bool m_tooMuchWork = false;
    bool m_frameSeen = false;
    bool m_unreadFrame = false;
    bool m_progressive = false;
    int m_components = 0;
    int m_widestSampling = 1;
    int m_tallestSampling = 1;
    // The segment being kept: the first frame's, or a scan's header.
    bool m_keeping = false;
    std::array<uchar, 6 + 3 * frameComponents> m_kept{};
    std::array<uchar, 3 * frameComponents> m_frame{};
    QSize m_size;
};

} // namespace corvane
