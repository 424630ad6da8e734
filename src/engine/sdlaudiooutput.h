#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <thread>
#include <vector>

// The sound device, through SDL's audio subsystem: interleaved signed 16-bit
// samples go in through a ring buffer that SDL's audio thread drains.
//
// Threads: open/close/setPaused/resetTo/isLost are called from the owning (UI)
// thread; write/markEnd from one producer thread at a time; the SDL callback is
// the only consumer. position/finished/setGain may be called from anywhere.
//
// The SDL library is loaded, and its audio subsystem initialised, on the first
// open, not before; the subsystem is shut
// down again when the object goes, so two outputs may live side by side.
class SdlAudioOutput {
public:
    SdlAudioOutput() = default;
    ~SdlAudioOutput();

    // The version of the SDL library that would run ("2.26.5"), loading it;
    // empty when it cannot be loaded.
    static QString libraryVersion();

    SdlAudioOutput(const SdlAudioOutput &) = delete;
    SdlAudioOutput &operator=(const SdlAudioOutput &) = delete;

    // Opens the device, paused, for `rate` Hz and `channels` channels, with an
    // empty ring. On failure answers false with SDL's reason in `reason`.
    bool open(int rate, int channels, QString *reason);
    // Pauses the device and lets it go. SDL takes up to three device buffers
    // (about 70 ms) to close one, so that happens on a thread of its own; the
    // next open, and the destructor, wait for it.
    void close();
    // The stream's name on the sound server from the next open on: what plays.
    void setStreamName(const QString &name) { m_streamName = name.toUtf8(); }
    // Paused, the device is let go, so that the sound server has no stream
    // playing silence; what it took is still heard to its end. Resuming opens
    // it again and plays on from the next sample of the ring, none lost or
    // repeated; when it cannot be opened any more, answers false with SDL's
    // reason in `reason` and stays paused.
    bool setPaused(bool paused, QString *reason = nullptr);
    // True when the device went away while open (unplugged, server gone).
    bool isLost() const;

    // Empties the ring and makes `sample` the position of what comes next.
    // Only while no producer is writing.
    void resetTo(qint64 sample);

    // Producer side. `write` blocks while the ring is full and answers false when
    // `stop` is requested meanwhile; wakeProducer() makes a waiting write look.
    bool write(const int16_t *samples, qint64 count, std::stop_token stop);
    void markEnd();
    void wakeProducer();

    // The sample being heard now, per channel, counted from the position given
    // to resetTo: where the device's last buffer began, run on with the clock
    // at the device's rate, never past what the device has taken. It moves
    // smoothly although the device takes a tenth of a second at a time. Paused,
    // it stands at the end of what the device took, which is heard to its end.
    qint64 position() const;
    // True once the producer marked the end and the device has taken everything.
    bool finished() const { return m_finished.load(std::memory_order_acquire); }

    // Linear gain per channel, 0..1; changes glide over one device buffer.
    void setGain(float left, float right);

private:
    static void callback(void *self, uint8_t *stream, int length);
    void fill(int16_t *out, size_t count);
    void applyGain(int16_t *samples, size_t frames);

    bool openDevice(QString *reason);
    void finishClosing();

    // The heard position: `base` at `anchor` (steady clock, nanoseconds),
    // running on at m_rate up to `limit` while `running`. Written by one thread
    // at a time (the callback, or the owner while the callback cannot run)
    // under a sequence count, so that a reader sees the four together.
    struct Clock {
        qint64 base = 0;
        qint64 limit = 0;
        qint64 anchor = 0;
        bool running = false;
    };
    void setClock(const Clock &clock);
    Clock clock() const;

    uint32_t m_device = 0;
    QByteArray m_streamName;
    bool m_subsystemStarted = false;
    std::jthread m_closer;
    bool m_suspended = false;               // paused with the device let go
    std::atomic<bool> m_holding{false};     // the callback gives silence, the ring stays as it is
    std::atomic<uint32_t> m_heldBuffers{0}; // buffers of silence given since
    int m_channels = 0;

    // Single-producer single-consumer ring; the indices only ever grow.
    std::vector<int16_t> m_ring;
    size_t m_mask = 0;
    std::atomic<size_t> m_written{0};
    std::atomic<size_t> m_read{0};
    std::atomic<uint32_t> m_wake{0};
    std::atomic<bool> m_end{false};
    std::atomic<bool> m_finished{false};
    qint64 m_taken = 0; // samples per channel the device has taken; the callback's own
    int m_rate = 0;
    std::atomic<uint32_t> m_clockSequence{0};
    std::atomic<qint64> m_clockBase{0};
    std::atomic<qint64> m_clockLimit{0};
    std::atomic<qint64> m_clockAnchor{0};
    std::atomic<bool> m_clockRunning{false};

    std::atomic<float> m_targetGain[2]{1.0f, 1.0f};
    float m_gain[2]{1.0f, 1.0f}; // the callback's own
};
