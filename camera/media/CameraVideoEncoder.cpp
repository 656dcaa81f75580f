/*
 * Turns RGB images into an H.264 stream by passing them through a queue to one worker thread.
 * submitFrame() scales on the caller's thread and queues; run() takes frames out one by one,
 * converts them into a single reused I420 picture, encodes them and appends the NAL units to the
 * output. m_queueLock guards the queue and the stop flag, while the encoder, picture and file have
 * no lock: the worker uses them while it runs, and other code touches them only before it starts
 * or after it is joined. start() must succeed before frames are accepted, and finish() ends the
 * stream.
 */
#include "camera/media/CameraVideoEncoder.h"

#include <cstring>

extern "C" {
#include <x264.h>
}

// Wrapped in a struct of its own so that the header needs no x264.h.
struct CameraVideoEncoder::Picture
{
    x264_picture_t picture;
};

namespace {

constexpr int maxSide = 16384;

// Video-range luma in integer arithmetic: white gives (220 * 255 >> 8) + 16 = 235 and black gives
// 16, the value convertToI420() uses for uncovered pixels.
inline std::uint8_t luma(int r, int g, int b)
{
    return std::uint8_t(((66 * r + 129 * g + 25 * b) >> 8) + 16);
}

// The weights sum to zero, so any grey gives 128. Pure blue gives (28560 >> 8) + 128 = 239.
inline std::uint8_t cb(int r, int g, int b)
{
    return std::uint8_t(((112 * b - 38 * r - 74 * g) >> 8) + 128);
}

inline std::uint8_t cr(int r, int g, int b)
{
    return std::uint8_t(((112 * r - 94 * g - 18 * b) >> 8) + 128);
}

}

CameraVideoEncoder::CameraVideoEncoder() = default;

CameraVideoEncoder::~CameraVideoEncoder()
{
    finish();
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // Set under the lock, so that the worker cannot miss it between testing its wait condition
        // and going to sleep.
        m_stopRequested = true;
        m_queue.clear();
    }
    m_queueChanged.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    releaseEncoder();
    m_output.close();
}

bool CameraVideoEncoder::start(const QString& path, int width, int height, int frameRate)
{
    if (m_encoding.load() || m_worker.joinable())
        return false;
    // I420 halves both sides for chroma, so an odd size would leave a column or row without a
    // whole chroma sample.
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || width > maxSide || height > maxSide
        || frameRate <= 0)
        return false;

    x264_param_t parameters;
    if (x264_param_default_preset(&parameters, "faster", "stillimage") < 0)
        return false;
    parameters.i_csp = X264_CSP_I420;
    parameters.i_width = width;
    parameters.i_height = height;
    parameters.b_vfr_input = 0;
    // SPS and PPS are repeated before keyframes; no separate header write exists here, so the
    // stream depends on this to be decodable.
    parameters.b_repeat_headers = 1;
    parameters.b_annexb = 1;
    parameters.i_fps_num = uint32_t(frameRate);
    parameters.i_fps_den = 1;
    parameters.i_log_level = X264_LOG_NONE;

    auto picture = std::make_unique<Picture>();
    if (x264_picture_alloc(&picture->picture, X264_CSP_I420, width, height) < 0)
        return false;
    x264_t* encoder = x264_encoder_open(&parameters);
    if (!encoder) {
        x264_picture_clean(&picture->picture);
        return false;
    }
    // The file is created after the encoder and picture exist, so their failures leave nothing on
    // disk.
    NewFile::Status status = NewFile::Status::Ok;
    NewFile output = NewFile::create(path, 0600, status);
    if (status != NewFile::Status::Ok) {
        x264_encoder_close(encoder);
        x264_picture_clean(&picture->picture);
        return false;
    }
    m_output = std::move(output);
    m_encoder = encoder;
    m_picture = std::move(picture);
    m_width = width;
    m_height = height;
    m_frameCounter = 0;
    m_writeFailed = false;
    m_stopRequested = false;
    try {
        // The thread may start at once, so each member it reads is set before this line.
        m_worker = std::thread(&CameraVideoEncoder::run, this);
    } catch (const std::system_error&) {
        releaseEncoder();
        m_output.discard();
        return false;
    }
    // Set last: until then submitFrame() refuses frames and the worker just waits on an empty
    // queue.
    m_encoding = true;
    return true;
}

void CameraVideoEncoder::submitFrame(const QImage& image)
{
    if (!m_encoding.load() || image.isNull())
        return;
    // Done outside the lock, so slow scaling does not hold up the worker. A 1920 x 1080 image for
    // a 1280 x 960 stream becomes 1280 x 720, and convertToI420() leaves rows 720 to 959 black.
    QImage scaled = image.scaled(m_width, m_height, Qt::KeepAspectRatio, Qt::FastTransformation)
                        .convertToFormat(QImage::Format_RGB32);
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // Tested again under the lock because finish() may have run during the scaling; it clears
        // the flag under the same lock, so no frame enters the queue after it was emptied.
        if (!m_encoding.load())
            return;
        m_queue.push_back(std::move(scaled));
    }
    m_queueChanged.notify_one();
}

int CameraVideoEncoder::queuedFrames() const
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    return int(m_queue.size());
}

void CameraVideoEncoder::run()
{
    for (;;) {
        QImage frame;
        {
            std::unique_lock<std::mutex> lock(m_queueLock);
            m_queueChanged.wait(lock, [this] { return m_stopRequested || !m_queue.empty(); });
            // Stop wins over waiting frames, so the worker leaves without draining the queue.
            if (m_stopRequested)
                return;
            frame = std::move(m_queue.front());
            m_queue.pop_front();
        }
        encodeFrame(frame);
    }
}

void CameraVideoEncoder::convertToI420(const QImage& frame, int width, int height, std::uint8_t* y, int yStride,
                                       std::uint8_t* u, int uStride, std::uint8_t* v, int vStride)
{
    // Black first, so that rows and columns the frame does not cover never keep older pictures.
    for (int row = 0; row < height; ++row)
        std::memset(y + std::size_t(row) * std::size_t(yStride), 16, std::size_t(width));
    for (int row = 0; row < height / 2; ++row) {
        std::memset(u + std::size_t(row) * std::size_t(uStride), 128, std::size_t(width / 2));
        std::memset(v + std::size_t(row) * std::size_t(vStride), 128, std::size_t(width / 2));
    }
    const QImage rgb = frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32
        ? frame
        : frame.convertToFormat(QImage::Format_RGB32);
    const int rows = qMin(rgb.height(), height);
    const int columns = qMin(rgb.width(), width);
    for (int row = 0; row < rows; ++row) {
        const QRgb* pixels = reinterpret_cast<const QRgb*>(rgb.constScanLine(row));
        std::uint8_t* yRow = y + std::size_t(row) * std::size_t(yStride);
        for (int x = 0; x < columns; ++x)
            yRow[x] = luma(qRed(pixels[x]), qGreen(pixels[x]), qBlue(pixels[x]));
        // Chroma is written on even rows and columns only: pixel (6, 4) fills chroma sample (3,
        // 2), while pixels (7, 4) and (6, 5) add nothing.
        if (row % 2 == 0) {
            std::uint8_t* uRow = u + std::size_t(row / 2) * std::size_t(uStride);
            std::uint8_t* vRow = v + std::size_t(row / 2) * std::size_t(vStride);
            for (int x = 0; x < columns; x += 2) {
                const QRgb p = pixels[x];
                uRow[x / 2] = cb(qRed(p), qGreen(p), qBlue(p));
                vRow[x / 2] = cr(qRed(p), qGreen(p), qBlue(p));
            }
        }
    }
}

void CameraVideoEncoder::encodeFrame(const QImage& frame)
{
    // A frame already taken from the queue when finish() clears the flag is dropped here.
    if (!m_encoding.load() || !m_encoder || frame.isNull())
        return;
    x264_picture_t& picture = m_picture->picture;
    convertToI420(frame, m_width, m_height, picture.img.plane[0], picture.img.i_stride[0], picture.img.plane[1],
                  picture.img.i_stride[1], picture.img.plane[2], picture.img.i_stride[2]);
    // Time stamps count frames, not time: at 30 frames per second, frame 45 stands at 1.5 seconds
    // whenever it was submitted.
    picture.i_pts = int64_t(m_frameCounter.load());
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    const int bytes = x264_encoder_encode(m_encoder, &nals, &count, &picture, &out);
    ++m_frameCounter;
    // Zero bytes is normal: x264 may hold frames back and return them from a later call or from
    // the flush in finish().
    if (bytes > 0 && count > 0)
        writeNals(bytes, nals[0].p_payload);
}

bool CameraVideoEncoder::writeNals(int bytes, const void* payload)
{
    // x264 returns the NAL units of one call contiguous in memory.
    if (m_output.write(static_cast<const char*>(payload), bytes) != NewFile::Status::Ok) {
        // Remembered rather than acted upon: encoding goes on, and finish() reports the failure.
        m_writeFailed = true;
        return false;
    }
    return true;
}

bool CameraVideoEncoder::finish()
{
    if (!m_encoding.load())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_encoding = false;
        m_queue.clear();
        m_stopRequested = true;
    }
    m_queueChanged.notify_all();
    // The encoder may be used from this thread only once the worker has ended.
    if (m_worker.joinable())
        m_worker.join();
    bool flushed = true;
    if (m_encoder) {
        while (x264_encoder_delayed_frames(m_encoder) > 0) {
            x264_nal_t* nals = nullptr;
            int count = 0;
            x264_picture_t out;
            // A null input picture asks x264 for its delayed frames; the loop repeats until none
            // are left.
            const int bytes = x264_encoder_encode(m_encoder, &nals, &count, nullptr, &out);
            if (bytes < 0) {
                flushed = false;
                break;
            }
            if (bytes > 0 && count > 0)
                writeNals(bytes, nals[0].p_payload);
        }
        if (flushed)
            releaseEncoder();
    }
    const bool synced = m_output.sync() == NewFile::Status::Ok;
    m_output.close();
    return flushed && synced && !m_writeFailed.load();
}

void CameraVideoEncoder::releaseEncoder()
{
    if (m_encoder) {
        x264_encoder_close(m_encoder);
        m_encoder = nullptr;
    }
    if (m_picture) {
        x264_picture_clean(&m_picture->picture);
        m_picture.reset();
    }
}
