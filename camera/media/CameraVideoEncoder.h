#pragma once

#include "platform/NewFile.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

struct x264_t;

// Encodes colour frames of the 3D camera with x264 on a worker thread of its own into one raw
// H.264 Annex B stream file. Frames are taken in arrival order and none is dropped while
// encoding; finish() drops what is still queued, flushes the encoder and closes the file.
class CameraVideoEncoder
{
public:
    CameraVideoEncoder();
    ~CameraVideoEncoder();
    CameraVideoEncoder(const CameraVideoEncoder&) = delete;
    CameraVideoEncoder& operator=(const CameraVideoEncoder&) = delete;

    // Creates the stream file new (never replacing a file; mode 0600) and opens the encoder for
    // an even width and height and a positive frame rate. False, leaving no thread, encoder or
    // file, when any step fails; false (and no change) while already encoding.
    bool start(const QString& path, int width, int height, int frameRate);

    // Queues a copy scaled to fit the output size (aspect ratio kept); ignored while not encoding
    // or for a null image. Any thread.
    void submitFrame(const QImage& image);

    // Ends the stream: drops queued frames, joins the worker, flushes the encoder's delayed
    // frames and closes the file. True when every write and the final sync worked; false when
    // not encoding.
    bool finish();

    bool isEncoding() const { return m_encoding.load(); }
    // Frames handed to the encoder so far (the next frame's time stamp).
    int encodedFrames() const { return m_frameCounter.load(); }
    int queuedFrames() const;

    // One RGB32 frame into I420 planes of width x height: only the frame's own pixels are read;
    // rows and columns it does not cover are black. The chroma of each 2 x 2 block is that of
    // its top-left pixel.
    static void convertToI420(const QImage& frame, int width, int height, std::uint8_t* y, int yStride,
                              std::uint8_t* u, int uStride, std::uint8_t* v, int vStride);

private:
    void run();
    void encodeFrame(const QImage& frame);
    bool writeNals(int bytes, const void* payload);
    void releaseEncoder();

    mutable std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<QImage> m_queue;
    std::thread m_worker;
    bool m_stopRequested = false; // under m_queueLock
    std::atomic<bool> m_encoding{false};
    std::atomic<int> m_frameCounter{0};
    std::atomic<bool> m_writeFailed{false};
    x264_t* m_encoder = nullptr;
    struct Picture;
    std::unique_ptr<Picture> m_picture;
    int m_width = 0;
    int m_height = 0;
    NewFile m_output;
};
