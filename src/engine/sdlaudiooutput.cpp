#include "engine/sdlaudiooutput.h"

#include "fileio/runtimelibrary.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <type_traits>

namespace {

// About a tenth of a second per device buffer (4096 frames at 44.1 and 48 kHz).
// Each buffer wakes SDL's audio thread and the sound server's, and a sound
// server asked for little latency wakes them several times per buffer: a
// small buffer is most of what playing costs. The heard position is still
// smooth (it runs on with the clock between buffers), and a volume change or a
// pause is heard within one buffer or two.
Uint16 deviceBufferFrames(int rate)
{
    Uint16 frames = 256;
    while (frames < 8192 && frames * 2 <= rate / 10)
        frames *= 2;
    return frames;
}

// The ring holds about a third of a second, and never less than four device
// buffers or two feeding chunks: the decoder stays that far ahead.
size_t ringFrames(int rate)
{
    size_t frames = std::max<size_t>(8192, size_t(deviceBufferFrames(rate)) * 4);
    while (frames < size_t(rate) / 3)
        frames <<= 1;
    return frames;
}

qint64 nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// SDL is loaded when sound is first wanted, not at start: with the sound-server,
// X11 and Wayland libraries it brings along, it would cost start-up time and
// memory in a player that may never play and in every decode of the companion.
struct SdlLibrary {
    decltype(&::SDL_InitSubSystem) InitSubSystem = nullptr;
    decltype(&::SDL_QuitSubSystem) QuitSubSystem = nullptr;
    decltype(&::SDL_SetHint) SetHint = nullptr;
    decltype(&::SDL_GetError) GetError = nullptr;
    decltype(&::SDL_OpenAudioDevice) OpenAudioDevice = nullptr;
    decltype(&::SDL_CloseAudioDevice) CloseAudioDevice = nullptr;
    decltype(&::SDL_PauseAudioDevice) PauseAudioDevice = nullptr;
    decltype(&::SDL_GetAudioDeviceStatus) GetAudioDeviceStatus = nullptr;
    decltype(&::SDL_LockAudioDevice) LockAudioDevice = nullptr;
    decltype(&::SDL_UnlockAudioDevice) UnlockAudioDevice = nullptr;
    decltype(&::SDL_GetVersion) GetVersion = nullptr;
    QString failure; // empty once every function is found
};

const SdlLibrary &sdl()
{
    static const SdlLibrary library = [] {
        SdlLibrary lib;
        RuntimeLibrary shared;
        if (!shared.open(QStringLiteral("libSDL2-2.0.so.0"))) {
            lib.failure = QStringLiteral("the SDL library cannot be loaded (%1)").arg(shared.errorString());
            return lib;
        }
        auto resolve = [&shared](auto &function, const char *name) {
            function = shared.symbol<std::remove_pointer_t<std::remove_reference_t<decltype(function)>>>(name);
            return function != nullptr;
        };
        if (!(resolve(lib.InitSubSystem, "SDL_InitSubSystem") && resolve(lib.QuitSubSystem, "SDL_QuitSubSystem")
              && resolve(lib.SetHint, "SDL_SetHint") && resolve(lib.GetError, "SDL_GetError")
              && resolve(lib.OpenAudioDevice, "SDL_OpenAudioDevice")
              && resolve(lib.CloseAudioDevice, "SDL_CloseAudioDevice")
              && resolve(lib.PauseAudioDevice, "SDL_PauseAudioDevice")
              && resolve(lib.GetAudioDeviceStatus, "SDL_GetAudioDeviceStatus")
              && resolve(lib.LockAudioDevice, "SDL_LockAudioDevice")
              && resolve(lib.UnlockAudioDevice, "SDL_UnlockAudioDevice")
              && resolve(lib.GetVersion, "SDL_GetVersion"))) {
            lib.failure =
                QStringLiteral("the SDL library lacks a function this player needs (%1)").arg(shared.errorString());
            return lib; // and closed again
        }
        // SDL stays for the program's life: its threads may outlast any one output.
        shared.keepLoaded();
        return lib;
    }();
    return library;
}

} // namespace

QString SdlAudioOutput::libraryVersion()
{
    if (!sdl().failure.isEmpty())
        return {};
    SDL_version version{};
    sdl().GetVersion(&version);
    return QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
}

SdlAudioOutput::~SdlAudioOutput()
{
    close();
    finishClosing();
    if (m_subsystemStarted)
        sdl().QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudioOutput::open(int rate, int channels, QString *reason)
{
    close();
    finishClosing(); // some drivers take one device at a time
    if (!m_subsystemStarted) {
        if (!sdl().failure.isEmpty()) {
            *reason = sdl().failure;
            return false;
        }
        sdl().SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (sdl().InitSubSystem(SDL_INIT_AUDIO) != 0) {
            *reason = QString::fromUtf8(sdl().GetError());
            return false;
        }
        m_subsystemStarted = true;
    }

    m_channels = channels;
    m_rate = rate;
    m_suspended = false;
    m_ring.assign(ringFrames(rate) * size_t(channels), 0);
    m_mask = m_ring.size() - 1; // a power of two: frames are, channels are 1 or 2
    resetTo(0);
    return openDevice(reason);
}

bool SdlAudioOutput::openDevice(QString *reason)
{
    m_holding.store(false, std::memory_order_relaxed); // no other device calls back now
    SDL_AudioSpec want{};
    want.freq = m_rate;
    want.format = AUDIO_S16SYS;
    want.channels = Uint8(m_channels);
    want.samples = deviceBufferFrames(m_rate);
    want.callback = &SdlAudioOutput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    sdl().SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, m_streamName.isEmpty() ? nullptr : m_streamName.constData());
    // No changes allowed: SDL converts to whatever the device wants.
    m_device = sdl().OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m_device == 0) {
        if (reason)
            *reason = QString::fromUtf8(sdl().GetError());
        return false;
    }
    return true;
}

void SdlAudioOutput::close()
{
    m_suspended = false;
    if (m_device == 0)
        return;
    // Once paused, SDL calls back no more: the ring is ours again at once.
    sdl().PauseAudioDevice(m_device, 1);
    finishClosing();
    m_closer = std::jthread([device = m_device] { sdl().CloseAudioDevice(device); });
    m_device = 0;
}

void SdlAudioOutput::finishClosing()
{
    if (m_closer.joinable())
        m_closer.join();
}

bool SdlAudioOutput::setPaused(bool paused, QString *reason)
{
    if (paused) {
        if (m_device == 0)
            return true;
        // A paused SDL device goes on feeding silence to the sound server,
        // which then shows a playing stream and keeps both processes waking:
        // the device is let go instead, and opened again on resuming. From
        // now on the callback gives silence and leaves the ring alone.
        sdl().LockAudioDevice(m_device);
        m_holding.store(true, std::memory_order_release);
        const uint32_t held = m_heldBuffers.load(std::memory_order_acquire);
        sdl().UnlockAudioDevice(m_device);
        // What the device took is heard to its end: the position stands there.
        const qint64 taken = clock().limit;
        setClock({taken, taken, nowNanoseconds(), false});
        // SDL hands a buffer to the sound server piece by piece as the server
        // asks; closing the device drops what it has not handed over yet. The
        // first buffer of silence shows that the last one of sound has gone
        // over whole (a lost device calls back no more: then it is closed
        // after a while all the same).
        finishClosing();
        m_closer = std::jthread([this, device = m_device, held] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (m_heldBuffers.load(std::memory_order_acquire) == held && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sdl().CloseAudioDevice(device);
        });
        m_device = 0;
        m_suspended = true;
        return true;
    }
    if (m_suspended) {
        finishClosing(); // some drivers take one device at a time
        if (!openDevice(reason))
            return false;
        m_suspended = false;
    }
    if (m_device != 0)
        sdl().PauseAudioDevice(m_device, 0);
    return true;
}

void SdlAudioOutput::setClock(const Clock &clock)
{
    m_clockSequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_clockBase.store(clock.base, std::memory_order_relaxed);
    m_clockLimit.store(clock.limit, std::memory_order_relaxed);
    m_clockAnchor.store(clock.anchor, std::memory_order_relaxed);
    m_clockRunning.store(clock.running, std::memory_order_relaxed);
    m_clockSequence.fetch_add(1, std::memory_order_release);
}

SdlAudioOutput::Clock SdlAudioOutput::clock() const
{
    for (;;) {
        const uint32_t before = m_clockSequence.load(std::memory_order_acquire);
        Clock c;
        c.base = m_clockBase.load(std::memory_order_relaxed);
        c.limit = m_clockLimit.load(std::memory_order_relaxed);
        c.anchor = m_clockAnchor.load(std::memory_order_relaxed);
        c.running = m_clockRunning.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && m_clockSequence.load(std::memory_order_relaxed) == before)
            return c;
    }
}

qint64 SdlAudioOutput::position() const
{
    const Clock c = clock();
    if (!c.running || m_rate <= 0)
        return c.base;
    const qint64 elapsed = std::max<qint64>(0, nowNanoseconds() - c.anchor);
    return std::min(c.limit, c.base + elapsed / 1000 * m_rate / 1000000);
}

bool SdlAudioOutput::isLost() const
{
    return m_device != 0 && sdl().GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED;
}

void SdlAudioOutput::resetTo(qint64 sample)
{
    if (m_device != 0)
        sdl().LockAudioDevice(m_device);
    m_written.store(0, std::memory_order_relaxed);
    m_read.store(0, std::memory_order_relaxed);
    m_end.store(false, std::memory_order_relaxed);
    m_finished.store(false, std::memory_order_relaxed);
    m_taken = sample;
    setClock({sample, sample, nowNanoseconds(), false});
    for (int c = 0; c < 2; ++c)
        m_gain[c] = m_targetGain[c].load(std::memory_order_relaxed);
    if (m_device != 0)
        sdl().UnlockAudioDevice(m_device);
}

bool SdlAudioOutput::write(const int16_t *samples, qint64 count, std::stop_token stop)
{
    const size_t total = size_t(count) * size_t(m_channels);
    const size_t capacity = m_ring.size();
    size_t done = 0;
    while (done < total) {
        const uint32_t wake = m_wake.load(std::memory_order_acquire);
        if (stop.stop_requested())
            return false;
        const size_t written = m_written.load(std::memory_order_relaxed);
        const size_t space = capacity - (written - m_read.load(std::memory_order_acquire));
        // Refill in big steps: the consumer wakes us when half the ring is free.
        if (space < std::min(total - done, capacity / 2)) {
            m_wake.wait(wake, std::memory_order_acquire);
            continue;
        }
        const size_t n = std::min(space, total - done);
        const size_t at = written & m_mask;
        const size_t first = std::min(n, capacity - at);
        std::memcpy(m_ring.data() + at, samples + done, first * sizeof(int16_t));
        std::memcpy(m_ring.data(), samples + done + first, (n - first) * sizeof(int16_t));
        m_written.store(written + n, std::memory_order_release);
        done += n;
    }
    return true;
}

void SdlAudioOutput::markEnd()
{
    m_end.store(true, std::memory_order_release);
}

void SdlAudioOutput::wakeProducer()
{
    m_wake.fetch_add(1, std::memory_order_release);
    m_wake.notify_all();
}

void SdlAudioOutput::setGain(float left, float right)
{
    m_targetGain[0].store(left, std::memory_order_relaxed);
    m_targetGain[1].store(right, std::memory_order_relaxed);
}

void SdlAudioOutput::callback(void *self, uint8_t *stream, int length)
{
    static_cast<SdlAudioOutput *>(self)->fill(reinterpret_cast<int16_t *>(stream), size_t(length) / sizeof(int16_t));
}

void SdlAudioOutput::fill(int16_t *out, size_t count)
{
    if (m_holding.load(std::memory_order_acquire)) {
        std::memset(out, 0, count * sizeof(int16_t));
        m_heldBuffers.fetch_add(1, std::memory_order_release);
        return;
    }
    const size_t read = m_read.load(std::memory_order_relaxed);
    const size_t available = m_written.load(std::memory_order_acquire) - read;
    const size_t n = std::min(available, count);
    const size_t at = read & m_mask;
    const size_t first = std::min(n, m_ring.size() - at);
    std::memcpy(out, m_ring.data() + at, first * sizeof(int16_t));
    std::memcpy(out + first, m_ring.data(), (n - first) * sizeof(int16_t));
    applyGain(out, n / size_t(m_channels));
    // An empty ring plays silence; it does not move the position.
    std::memset(out + n, 0, (count - n) * sizeof(int16_t));
    m_read.store(read + n, std::memory_order_release);
    const qint64 before = m_taken;
    m_taken += qint64(n) / m_channels;
    setClock({before, m_taken, nowNanoseconds(), true});
    const size_t written = m_written.load(std::memory_order_acquire);
    if (n < count && m_end.load(std::memory_order_acquire) && m_written.load(std::memory_order_acquire) == read + n)
        m_finished.store(true, std::memory_order_release);
    if (m_ring.size() - (written - (read + n)) >= m_ring.size() / 2)
        wakeProducer();
}

void SdlAudioOutput::applyGain(int16_t *samples, size_t frames)
{
    float target[2] = {m_targetGain[0].load(std::memory_order_relaxed),
                       m_targetGain[1].load(std::memory_order_relaxed)};
    if (m_channels == 1)
        target[0] = target[1] = 0.5f * (target[0] + target[1]);
    const int channels = m_channels;
    bool unity = true;
    for (int c = 0; c < channels; ++c)
        unity = unity && m_gain[c] == 1.0f && target[c] == 1.0f;
    if (unity || frames == 0)
        return;
    float step[2];
    for (int c = 0; c < channels; ++c)
        step[c] = (target[c] - m_gain[c]) / float(frames);
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const float gain = m_gain[c] + step[c] * float(i + 1);
            samples[i * size_t(channels) + size_t(c)] = int16_t(
                std::lrint(float(samples[i * size_t(channels) + size_t(c)]) * gain));
        }
    }
    for (int c = 0; c < channels; ++c)
        m_gain[c] = target[c];
}
