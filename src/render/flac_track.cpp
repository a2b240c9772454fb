/*
 * Encodes a track by letting render_audio push PCM chunks into encode_chunk, which widens the
 * samples and passes them to libFLAC; libFLAC in turn calls write_bytes, seek_to and tell to put
 * the compressed stream into the output file. One flac_output travels through these callbacks as
 * their context and keeps the first write or seek error, since libFLAC does not pass error numbers
 * on. Tags, seek table and padding are built before the encoder starts, and finishing it completes
 * the headers.
 */
#include "render/flac_track.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <memory>
#include <string>

#include "shared/little_endian.h"

namespace {

// A seek point every 10 seconds, as the flac tool sets them; room for tags
// that a music library adds later, so that it need not rewrite the file.
constexpr uint32_t SEEK_POINT_FRAMES = 10 * SAMPLE_RATE;
constexpr uint32_t PADDING_BYTES = 8192;

// What the callbacks share: the file, the first error met, and the buffer of
// samples handed to the encoder.
struct flac_output {
  FILE* file;
  // Zero until a write or seek fails; later failures leave it alone, so that the cause is reported
  // and not its consequences.
  int error;
  FLAC__StreamEncoder* encoder;
  // Holds one chunk, so encode_chunk must not be given more than CHUNK_BYTES.
  FLAC__int32 samples[CHUNK_BYTES / 2];
  const std::atomic<bool>* cancelled;
};

FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder*, const FLAC__byte bytes[], size_t count,
                                           uint32_t, uint32_t, void* context) {
  auto* output = static_cast<flac_output*>(context);
  // Cleared so that a value left by some earlier call is not taken for this write's failure.
  errno = 0;
  if (std::fwrite(bytes, 1, count, output->file) == count) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  if (output->error == 0) output->error = errno_or_eio();
  return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus seek_to(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* context) {
  auto* output = static_cast<flac_output*>(context);
  errno = 0;
  if (std::fflush(output->file) == 0 && std::fseek(output->file, static_cast<long>(offset), SEEK_SET) == 0) {
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  if (output->error == 0) output->error = errno_or_eio();
  return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* context) {
  auto* output = static_cast<flac_output*>(context);
  const long at = std::ftell(output->file);
  if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// The audio sink: PCM frames to the encoder's 32-bit samples.
int encode_chunk(void* context, unsigned char* bytes, int32_t n) {
  auto* output = static_cast<flac_output*>(context);
  // Checked once per chunk; relaxed order is enough because the flag publishes no other data.
  if (output->cancelled->load(std::memory_order_relaxed)) return ECANCELED;
  const int32_t sample_count = n / 2;
  for (int32_t i = 0; i < sample_count; ++i) output->samples[i] = load_i16(bytes + 2 * i);
  // libFLAC counts frames here, not samples: 4096 bytes are 2048 samples but 1024 stereo frames.
  if (FLAC__stream_encoder_process_interleaved(output->encoder, output->samples,
                                               static_cast<uint32_t>(n / BYTES_PER_FRAME))) {
    return 0;
  }
  return output->error != 0 ? output->error : EIO;
}

bool add_tag(FLAC__StreamMetadata* comments, const char* name, const std::string& value) {
  FLAC__StreamMetadata_VorbisComment_Entry entry;
  // libFLAC allocates the entry; the false makes the append take it over without copying, so it is
  // not freed here.
  return FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value.c_str()) &&
         FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, false);
}

bool add_tags(FLAC__StreamMetadata* comments, const track_entry& entry, const flac_settings& settings) {
  bool ok = add_tag(comments, "TITLE", settings.title) &&
            add_tag(comments, "TRACKNUMBER", std::to_string(settings.track_number)) &&
            add_tag(comments, "TRACKTOTAL", std::to_string(TRACK_COUNT)) &&
            add_tag(comments, "ENCODER", settings.encoder);
  if (ok && settings.loop_points) {
    // The end frame is inclusive, hence the 1: a loop from frame 1000 to 4999 has a length of
    // 4000.
    ok = add_tag(comments, "LOOPSTART", std::to_string(loop_start_frame(entry))) &&
         add_tag(comments, "LOOPLENGTH", std::to_string(loop_end_frame(entry) + 1 - loop_start_frame(entry)));
  }
  return ok;
}

// The encoder and its metadata blocks, freed together.
struct flac_encoder {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__StreamMetadata* blocks[3] = {FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT),
                                     FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE),
                                     FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING)};
  ~flac_encoder() {
    // The encoder goes first, as it keeps pointers to the blocks. Either may be null after a
    // failed allocation.
    if (encoder != nullptr) FLAC__stream_encoder_delete(encoder);
    for (FLAC__StreamMetadata* block : blocks) {
      if (block != nullptr) FLAC__metadata_object_delete(block);
    }
  }
};

}  // namespace

int64_t flac_file_size_bound(const track_entry& entry, const run_options& options) {
  // Each frame of at most 4608 samples adds at most 16 bytes of header, 2 of
  // footer and a byte per subframe; the metadata stays far below 64 KiB.
  const int64_t data = track_data_size(entry, options);
  return data + (data / (4608 * BYTES_PER_FRAME) + 1) * 24 + PADDING_BYTES + 65536;
}

render_result render_flac_track(FILE* in, FILE* out, const track_entry& entry, const run_options& options,
                                std::span<const double> gains, const flac_settings& settings, unsigned char* buffer,
                                const std::atomic<bool>& cancelled) {
  flac_encoder flac;
  FLAC__StreamMetadata** blocks = flac.blocks;
  const auto frames = static_cast<FLAC__uint64>(track_data_size(entry, options) / BYTES_PER_FRAME);
  // The seek points get only their sample numbers here, 0, 441000 and 882000 for 25 seconds at
  // 44100 Hz; the encoder fills in the byte offsets as it writes. Sorting gives the ascending
  // order that the format demands, and its true argument drops duplicates.
  if (flac.encoder == nullptr || blocks[0] == nullptr || blocks[1] == nullptr || blocks[2] == nullptr ||
      !add_tags(blocks[0], entry, settings) ||
      !FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(blocks[1], SEEK_POINT_FRAMES,
                                                                                 frames) ||
      !FLAC__metadata_object_seektable_template_sort(blocks[1], true)) {
    return {failed_stream::output, ENOMEM};
  }
  blocks[2]->length = PADDING_BYTES;
  FLAC__StreamEncoder* encoder = flac.encoder;
  // These calls must precede init_stream, after which libFLAC refuses changes. The blocks are not
  // copied and have to outlive the encoding.
  const bool configured = FLAC__stream_encoder_set_channels(encoder, 2) &&
                          FLAC__stream_encoder_set_bits_per_sample(encoder, 16) &&
                          FLAC__stream_encoder_set_sample_rate(encoder, SAMPLE_RATE) &&
                          FLAC__stream_encoder_set_compression_level(encoder, static_cast<uint32_t>(settings.level)) &&
                          FLAC__stream_encoder_set_total_samples_estimate(encoder, frames) &&
                          FLAC__stream_encoder_set_metadata(encoder, blocks, 3);
  // The output's samples buffer is large: it lives on the heap, not the stack.
  auto output = std::make_unique<flac_output>();
  // Filled in before init_stream, which already sends the stream marker and the metadata through
  // write_bytes.
  output->file = out;
  output->error = 0;
  output->encoder = encoder;
  output->cancelled = &cancelled;
  if (!configured || FLAC__stream_encoder_init_stream(encoder, write_bytes, seek_to, tell, nullptr, output.get()) !=
                         FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return {failed_stream::output, output->error != 0 ? output->error : EINVAL};
  }
  const render_result result = render_audio(in, entry, options, gains, buffer, {encode_chunk, output.get()});
  // Called even after a failed render, so that libFLAC is done with output before that is
  // destroyed, which happens before flac's destructor runs.
  const bool finished = FLAC__stream_encoder_finish(encoder);
  if (result.failed != failed_stream::none) return result;
  // The encoder holds back its last samples until it finishes, so a full disk may show up only
  // here.
  if (!finished) return {failed_stream::output, output->error != 0 ? output->error : EIO};
  return RENDER_OK;
}
