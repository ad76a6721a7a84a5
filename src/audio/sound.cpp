// Sound: device and context, WAV decoding, the sources and the listener.
//
//   device     sound_init, sound_open, sound_close, sound_volume
//   clips      the WAV reader over libsndfile, sound_decode, sound_load
//   sources    sound_create, sound_update
#include "audio/sound.h"

#include "base/config.h"
#include "base/file.h"
#include "base/log.h"

#include <AL/al.h>
#define AL_ALEXT_PROTOTYPES // OpenAL Soft's own calls, which it exports
#include <AL/alext.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sndfile.h>

int sound_enabled = 1;
Sound sounds[SOUND_CLIP_COUNT];
LockedArray<SoundSource> sound_sources;

namespace {

ALCdevice* sound_device = nullptr;
ALCcontext* sound_context = nullptr;

// Room for a busy fight before the list has to grow.
constexpr int32_t SOURCES_INITIAL = 256;
// A clip's sample rate must be one a mixer can resample from.
constexpr int RATE_MAX = 384000;

} // namespace

// ---------------------------------------------------------------- device

void sound_init() {
    if (!sound_enabled) return;
    ALCdevice* device = alcOpenDevice(nullptr);
    if (!device) {
        sound_enabled = 0;
        log_warn("Could not open sound device!");
        return;
    }
    if (!sound_open(device, nullptr, settings.volume)) return;
    log_info("Sound device: %s", alcGetString(device, ALC_DEVICE_SPECIFIER));
    for (size_t i = 0; i < SOUND_ASSETS.size(); i++)
        sound_load(&sounds[i], SOUND_ASSETS[i].path, SOUND_ASSETS[i].range);
}

bool sound_open(ALCdevice* device, const ALCint* attributes, int volume) {
    ALCcontext* context = alcCreateContext(device, attributes);
    if (!context || !alcMakeContextCurrent(context)) {
        if (context) alcDestroyContext(context);
        alcCloseDevice(device);
        sound_enabled = 0;
        log_warn("Could not enter sound device context!");
        return false;
    }
    sound_device = device;
    sound_context = context;
    sound_enabled = 1;
    if (!sound_sources.data) locked_array_init(&sound_sources, SOURCES_INITIAL);
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    sound_volume(volume);
    return true;
}

void sound_close() {
    if (sound_context) {
        {
            std::lock_guard lock(sound_sources.mutex);
            for (int32_t i = 0; i < sound_sources.count; i++) alDeleteSources(1, &sound_sources.data[i].source);
            sound_sources.count = 0;
        }
        for (Sound& sound : sounds) {
            if (sound.buffer) alDeleteBuffers(1, &sound.buffer);
            sound = {};
        }
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(sound_context);
        alcCloseDevice(sound_device);
    }
    sound_context = nullptr;
    sound_device = nullptr;
    sound_enabled = 1;
}

void sound_volume(int volume) {
    if (!sound_enabled) return;
    alListenerf(AL_GAIN, volume / 10.0f);
}

// ---------------------------------------------------------------- clips

namespace {

// libsndfile reads the clip from memory, so what it sees is exactly the bytes
// whose length the checks below compare against.
struct MemoryFile {
    const unsigned char* bytes;
    sf_count_t length;
    sf_count_t position;
};

sf_count_t memory_length(void* user) { return static_cast<MemoryFile*>(user)->length; }

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    MemoryFile* f = static_cast<MemoryFile*>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->length;
    if (offset > f->length - base || base + offset < 0) return -1;
    f->position = base + offset;
    return f->position;
}

sf_count_t memory_read(void* ptr, sf_count_t count, void* user) {
    MemoryFile* f = static_cast<MemoryFile*>(user);
    sf_count_t n = std::max<sf_count_t>(0, std::min(count, f->length - f->position));
    memcpy(ptr, f->bytes + f->position, static_cast<size_t>(n));
    f->position += n;
    return n;
}

sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

// Bytes per sample of the uncompressed encodings; 0 for the others, which we
// do not read: their length cannot be checked against the file.
int sample_bytes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

// libsndfile clamps a data chunk that runs past the end of the file to what is
// there; a clip cut short is refused instead of played short.
bool data_complete(SNDFILE* file, const SF_INFO& info, int bytes) {
    SF_CHUNK_INFO wanted = {};
    memcpy(wanted.id, "data", 4);
    wanted.id_size = 4;
    SF_CHUNK_ITERATOR* chunk = sf_get_chunk_iterator(file, &wanted);
    SF_CHUNK_INFO data = {};
    if (!chunk || sf_get_chunk_size(chunk, &data) != SF_ERR_NO_ERROR) return false;
    const sf_count_t frame_bytes = static_cast<sf_count_t>(info.channels) * bytes;
    return data.datalen < static_cast<uint64_t>(info.frames * frame_bytes + frame_bytes);
}

bool header_usable(SNDFILE* file, const SF_INFO& info, sf_count_t length) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int bytes = sample_bytes(info.format);
    return (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) && bytes > 0 && info.channels >= 1 &&
           info.samplerate >= 1 && info.samplerate <= RATE_MAX && info.frames >= 1 &&
           info.frames <= length / (static_cast<sf_count_t>(info.channels) * bytes) &&
           data_complete(file, info, bytes);
}

// Every frame's channels averaged, rounding towards zero.
void mix_to_mono(const std::vector<int16_t>& interleaved, int channels, std::vector<int16_t>* mono) {
    const size_t frames = interleaved.size() / channels;
    mono->resize(frames);
    for (size_t i = 0; i < frames; i++) {
        int32_t sum = 0;
        for (int c = 0; c < channels; c++) sum += interleaved[i * channels + c];
        (*mono)[i] = static_cast<int16_t>(sum / channels);
    }
}

bool decode_samples(SNDFILE* file, const SF_INFO& info, SoundPcm* out) {
    std::vector<int16_t> interleaved;
    try {
        interleaved.resize(static_cast<size_t>(info.frames) * info.channels);
        if (sf_readf_short(file, interleaved.data(), info.frames) != info.frames) return false;
        if (info.channels == 1)
            out->samples = std::move(interleaved);
        else
            mix_to_mono(interleaved, info.channels, &out->samples);
    } catch (const std::bad_alloc&) {
        log_out_of_memory("sound_load", __LINE__);
    }
    out->rate = info.samplerate;
    return true;
}

} // namespace

bool sound_decode(const char* path, SoundPcm* out) {
    size_t length = 0;
    char* bytes = file_try_load(path, &length);
    if (!bytes) return false;
    MemoryFile memory = {reinterpret_cast<unsigned char*>(bytes), static_cast<sf_count_t>(length), 0};
    SF_VIRTUAL_IO io = {memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SF_INFO info = {};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    bool ok = file && header_usable(file, info, memory.length) && decode_samples(file, info, out);
    if (file) sf_close(file);
    free(bytes);
    return ok;
}

void sound_load(Sound* sound, const char* path, float range) {
    if (!sound_enabled) return;
    SoundPcm pcm;
    bool ok = sound_decode(path, &pcm);
    if (ok) {
        alGetError();
        alGenBuffers(1, &sound->buffer);
        alBufferData(sound->buffer, AL_FORMAT_MONO16, pcm.samples.data(),
                     static_cast<ALsizei>(pcm.samples.size() * sizeof(int16_t)), pcm.rate);
        ok = alGetError() == AL_NO_ERROR;
    }
    if (!ok) {
        log_fatal("Could not load sound %s", path);
        exit(1);
    }
    sound->min_distance = SOUND_MIN_DISTANCE;
    sound->max_distance = range;
}

// ---------------------------------------------------------------- sources

namespace {

// The view direction and the camera's own up vector, square to it. OpenAL
// takes the two as given: with a fixed (0, 1, 0) up a tilted view would
// stretch every distance and fade sounds out short of their range.
void set_orientation(float pitch, float yaw) {
    const float orientation[6] = {sinf(yaw) * sinf(pitch),  cosf(pitch), cosf(yaw) * sinf(pitch),
                                  -sinf(yaw) * cosf(pitch), sinf(pitch), -cosf(yaw) * cosf(pitch)};
    alListenerfv(AL_ORIENTATION, orientation);
}

// Deletes a source that has finished or whose player left (true), else moves
// it along with its player.
bool retire_or_follow(const SoundSource& source, SoundPlayerPose pose) {
    const float s = SOUND_SCALE;
    ALint state = AL_STOPPED;
    alGetSourcei(source.source, AL_SOURCE_STATE, &state);
    float pos[3], velocity[3];
    if (state != AL_PLAYING || (source.player >= 0 && !pose(source.player, pos, velocity))) {
        alDeleteSources(1, &source.source);
        return true;
    }
    if (source.player >= 0 && !source.local) {
        alSource3f(source.source, AL_POSITION, s * pos[0], s * pos[1], s * pos[2]);
        alSource3f(source.source, AL_VELOCITY, s * velocity[0], s * velocity[1], s * velocity[2]);
    }
    return false;
}

} // namespace

void sound_create(int local, int clip, int player, float x, float y, float z) {
    if (!sound_enabled || clip < 0 || clip >= SOUND_CLIP_COUNT || !sounds[clip].buffer) return;
    const Sound& sound = sounds[clip];
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) return;

    const float s = SOUND_SCALE;
    alSourcef(source, AL_PITCH, 1.0f);
    alSourcef(source, AL_GAIN, 1.0f);
    alSourcef(source, AL_REFERENCE_DISTANCE, local ? 0.0f : s * sound.min_distance);
    alSourcef(source, AL_MAX_DISTANCE, local ? SOUND_LOCAL_DISTANCE : s * sound.max_distance);
    if (local)
        alSource3f(source, AL_POSITION, 0, 0, 0);
    else
        alSource3f(source, AL_POSITION, s * x, s * y, s * z);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    alSourcei(source, AL_SOURCE_RELATIVE, local ? AL_TRUE : AL_FALSE);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(sound.buffer));
    alSourcePlay(source);
    // The first error of any of the calls above: a position that is not finite, say.
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &source);
        return;
    }
    const int32_t follows = player >= 0 && player <= 255 ? player : -1;
    locked_array_add(&sound_sources, SoundSource{source, static_cast<uint8_t>(local ? 1 : 0), follows});
}

void sound_update(const SoundListener& listener, SoundPlayerPose pose) {
    if (!sound_enabled) return;
    const float s = SOUND_SCALE;
    // One batch per frame: the mixer sees the listener and every source move at
    // once, never half a frame's changes.
    alDeferUpdatesSOFT();
    alListener3f(AL_POSITION, s * listener.pos[0], s * listener.pos[1], s * listener.pos[2]);
    alListener3f(AL_VELOCITY, s * listener.velocity[0], s * listener.velocity[1], s * listener.velocity[2]);
    set_orientation(listener.pitch, listener.yaw);

    // Every entry is looked at in every frame, the one moved into a freed slot
    // too, so a sound ends in the frame after its clip or its player did.
    std::lock_guard lock(sound_sources.mutex);
    for (int32_t i = 0; i < sound_sources.count;) {
        if (retire_or_follow(sound_sources.data[i], pose))
            locked_array_remove(&sound_sources, i);
        else
            i++;
    }
    alProcessUpdatesSOFT();
}
