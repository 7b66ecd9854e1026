/*
 * Decodes one .xz stream from a complete input buffer with a state machine in xz_stream_advance.
 * Control runs from the Stream Header through each block's header, data, padding and check, until
 * a zero size byte leads to the Index and the footer. Helpers that read fields return 1 when done,
 * 0 when the input ran out and otherwise an error code. Sizes of decoded blocks and Index records
 * go into two digests, so the lists are compared without being stored. The integer reader and the
 * CRC comparison share bit_pos, which each must leave at 0 on success.
 */
#include "xz_decoder/xz_stream.h"

#include "xz_decoder/crc32.h"

namespace {

// Larger than any size a header can state, since multibyte integers end at 63 bits. The "more than
// declared" tests therefore need no special case for an absent size.
constexpr uint64_t size_absent = ~uint64_t{0};

uint32_t read_le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void put_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Adds a block (or Index record) to a digest and chains the CRC-32 over the 24 bytes.
void digest_update(block_digest* d, uint64_t unpadded, uint64_t uncompressed) {
  d->unpadded_sum += unpadded;
  d->uncompressed_sum += uncompressed;
  uint8_t bytes[24];
  // The CRC runs over the running sums and the previous CRC, which makes the digest depend on
  // order. Sizes 100 then 200 and 200 then 100 both total 300, but the first step hashes 100 in
  // one case and 200 in the other.
  put_le64(bytes, d->unpadded_sum);
  put_le64(bytes + 8, d->uncompressed_sum);
  put_le64(bytes + 16, uint64_t{d->digest_crc} | (uint64_t{d->digest_pad} << 32));
  d->digest_crc = crc32_feed(d->digest_crc, bytes, sizeof bytes);
}

bool digests_equal(const block_digest& a, const block_digest& b) {
  return a.unpadded_sum == b.unpadded_sum && a.uncompressed_sum == b.uncompressed_sum &&
         a.digest_crc == b.digest_crc && a.digest_pad == b.digest_pad;
}

// Copies what is available of the field being gathered into scratch; 1 once it is whole.
uint32_t xz_gather_field(xz_stream_state* st, xz_buffers* b) {
  uint32_t n = st->scratch_size - st->scratch_pos;
  const uint32_t left = b->input_size - b->input_pos;
  if (left < n) n = left;
  __builtin_memcpy(st->scratch + st->scratch_pos, b->input + b->input_pos, n);
  b->input_pos += n;
  st->scratch_pos += n;
  if (st->scratch_pos < st->scratch_size) return 0;
  // Rewound so that the next field starts at the front of scratch. When the input runs out first,
  // the position stays where the copying stopped.
  st->scratch_pos = 0;
  return 1;
}

// Counts the Index bytes from input_mark to input_pos into its size and CRC-32.
void xz_index_account(xz_stream_state* st, const xz_buffers* b) {
  // input_mark is not moved, so a second call would count the same bytes twice. A successful run
  // calls this once, after the padding, with the mark still on the Index Indicator.
  const uint32_t count = b->input_pos - st->input_mark;
  st->idx_size += count;
  st->crc = crc32_feed(st->crc, b->input + st->input_mark, count);
}

// Compares a stored CRC32 with crc, lowest byte first: 1 matched, 0 input ran out, 7 differs.
uint32_t compare_stored_crc(xz_stream_state* st, xz_buffers* b) {
  while (st->bit_pos < 32) {
    if (b->input_pos == b->input_size) return 0;
    if (b->input[b->input_pos++] != ((st->crc >> st->bit_pos) & 0xFF)) return xz_corrupt;
    st->bit_pos += 8;
  }
  // Both are cleared for the next user: the following block's check or the Index CRC starts from
  // 0, and the integer reader takes a nonzero bit_pos for a half-read number.
  st->crc = 0;
  st->bit_pos = 0;
  return 1;
}

// Stream Header: magic, Stream Flags and their CRC32.
uint32_t check_stream_header(xz_stream_state* st) {
  static constexpr uint8_t magic[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
  const uint8_t* h = st->scratch;
  // The magic comes before the CRC so that a different file format is reported as such and not as
  // a damaged stream.
  for (int i = 0; i < 6; ++i)
    if (h[i] != magic[i]) return xz_not_xz;
  // The CRC comes before the flag values, so damaged flags count as corrupt and only intact ones
  // can be called unsupported.
  if (crc32_feed(0, h + 6, 2) != read_le32(h + 8)) return xz_corrupt;
  if (h[6] != 0 || h[7] > 15) return xz_unsupported;
  // Only Check IDs 0 (None) and 1 (CRC32) are taken.
  if (h[7] > 1) return xz_unsupported;
  st->check_id = h[7];
  return 1;
}

// Block Header: flags, optional sizes, the filter chain and its padding.
uint32_t parse_block_header(xz_stream_state* st) {
  const uint8_t* h = st->scratch;
  const uint32_t crc_at = st->hdr_size - 4;
  st->scratch_size = crc_at;
  if (crc32_feed(0, h, crc_at) != read_le32(h + crc_at)) return xz_corrupt;
  const uint32_t flags = h[1];
  st->scratch_pos = 2;
  // The two low bits hold the number of filters less one, so bit 0x02 means three or four filters,
  // more than this decoder takes. The bits of 0x3C are reserved.
  if (flags & 0x3E) return xz_unsupported;
  st->hdr_compressed = size_absent;
  st->hdr_uncompressed = size_absent;
  if (flags & 0x40) {
    // The limit is the start of the CRC, so a size field cannot run into it. Running out of bytes
    // is also corrupt here, since the whole header is already present.
    if (xz_read_multibyte_int(st, h, &st->scratch_pos, crc_at) != 1) return xz_corrupt;
    st->hdr_compressed = st->int_value;
  }
  if (flags & 0x80) {
    if (xz_read_multibyte_int(st, h, &st->scratch_pos, crc_at) != 1) return xz_corrupt;
    st->hdr_uncompressed = st->int_value;
  }
  st->filter_on = flags & 0x01;
  uint32_t at = st->scratch_pos;
  if (st->filter_on) {
    // `at` cannot be past crc_at because the integer reader stops there, so this unsigned
    // subtraction does not wrap.
    if (crc_at - at < 2) return xz_unsupported;
    if (h[at] != 0x07) return xz_unsupported;
    branch_filter_state* f = st->filter_state_ptr;
    f->filter_id = 7;
    f->last_result = 0;
    f->offset = 0;
    f->ready = 0;
    f->held = 0;
    if (h[at + 1] != 0x00) return xz_unsupported;
    at += 2;
  }
  if (crc_at - at < 2) return xz_corrupt;
  if (h[at] != 0x21) return xz_unsupported;
  if (h[at + 1] != 0x01) return xz_unsupported;
  at += 2;
  if (crc_at - at < 1) return xz_corrupt;
  const uint32_t p = h[at++];
  if (p > 39) return xz_unsupported;
  // Even properties give 2 << n and odd ones 3 << n. Property 16 gives 2 << 19, which is 1 MiB;
  // property 39 gives 3 << 30, which still fits 32 bits, while 40 would shift out to 0.
  lzma2_begin_block(st->lzma2_state_ptr, (2u + (p & 1)) << (p / 2 + 11));
  for (; at < crc_at; ++at)
    if (h[at] != 0) return xz_unsupported;
  st->scratch_pos = 0;
  st->blk_compressed = 0;
  st->blk_uncompressed = 0;
  return 1;
}

// One data step over the block's compressed data. A declared Uncompressed Size bounds the
// output room of the step, so a block cannot write past what its header declares.
uint32_t run_block_data(xz_stream_state* st, xz_buffers* b) {
  st->input_mark = b->input_pos;
  st->output_mark = b->output_pos;
  const uint32_t room_size = b->output_size;
  bool bounded = false;
  if (st->hdr_uncompressed != size_absent && st->hdr_uncompressed >= st->blk_uncompressed) {
    const uint64_t due = st->hdr_uncompressed - st->blk_uncompressed;
    if (due < uint64_t{room_size} - b->output_pos) {
      // With 4990 bytes declared and output at 7, the step may write up to 4997. The cast loses
      // nothing, because `due` has just been found smaller than a 32-bit amount of room.
      b->output_size = b->output_pos + static_cast<uint32_t>(due);
      bounded = true;
    }
  }
  uint32_t r = st->filter_on ? branch_filter_run(st->filter_state_ptr, st->lzma2_state_ptr, b)
                             : lzma2_decode_chunks(st->lzma2_state_ptr, b);
  // The step stopped at the declared size with more output due: the block is larger than
  // its header says.
  if (bounded && r == xz_more && b->output_pos == b->output_size) r = xz_corrupt;
  // The caller's limit must come back before any return, or the next block would be held to this
  // block's size.
  b->output_size = room_size;
  st->blk_compressed += b->input_pos - st->input_mark;
  st->blk_uncompressed += b->output_pos - st->output_mark;
  // Catches only sizes above the declared ones; a block that ends short is found by the caller
  // when the data ends.
  if (st->blk_compressed > st->hdr_compressed || st->blk_uncompressed > st->hdr_uncompressed)
    return xz_corrupt;
  if (st->check_id == 1)
    st->crc = crc32_feed(st->crc, b->output + st->output_mark, b->output_pos - st->output_mark);
  return r;
}

}  // namespace

// Leaves check_id, filter_on and the header sizes alone, since parsing sets them before they are
// read. The first field to gather is the 12-byte Stream Header.
void xz_stream_reset(xz_stream_state* st) {
  st->phase = stream_header;
  st->bit_pos = 0;
  st->crc = 0;
  st->blk_compressed = 0;
  st->blk_uncompressed = 0;
  st->blk_count = 0;
  st->decoded_blocks_digest = block_digest{};
  st->index_records_digest = block_digest{};
  st->idx_phase = 0;
  st->idx_size = 0;
  st->idx_remaining = 0;
  st->scratch_pos = 0;
  st->scratch_size = 12;
}

uint32_t xz_read_multibyte_int(xz_stream_state* st, const uint8_t* bytes, uint32_t* pos,
                               uint32_t size) {
  // bit_pos is the memory between calls: 0 starts a new number, anything else continues the one
  // that was cut off.
  if (st->bit_pos == 0) st->int_value = 0;
  for (;;) {
    if (*pos >= size) return 0;
    const uint8_t b = bytes[(*pos)++];
    st->int_value |= uint64_t{b & 0x7Fu} << st->bit_pos;
    if (b & 0x80) {
      st->bit_pos += 7;
      // Nine bytes have supplied 63 bits and the ninth asks for more, so the number is refused
      // without reading a tenth.
      if (st->bit_pos == 63) return xz_corrupt;
      continue;
    }
    // A zero last byte after the first means the encoding is not the shortest.
    if (b == 0 && st->bit_pos != 0) return xz_corrupt;
    st->bit_pos = 0;
    return 1;
  }
}

xz_result xz_stream_advance(xz_stream_state* st, xz_buffers* b) {
  xz_stream_reset(st);
  const uint32_t in_start = b->input_pos;
  const uint32_t out_start = b->output_pos;
  st->input_mark = b->input_pos;
  uint32_t r = 0;

  for (;;) {
    switch (st->phase) {
      case stream_header:
        if (!xz_gather_field(st, b)) goto stop;
        r = check_stream_header(st);
        if (r != 1) goto fail;
        st->phase = block_start;
        break;

      case block_start: {
        if (b->input_pos == b->input_size) goto stop;
        // The size byte is only looked at, not consumed, because it belongs to the header and its
        // CRC; the gathering step copies it again.
        const uint8_t size_byte = b->input[b->input_pos];
        if (size_byte == 0x00) {
          // Index Indicator: counted in the Index size and CRC.
          st->input_mark = b->input_pos++;
          st->phase = index_records;
          break;
        }
        // A size byte of 2 means 12 bytes and 255 means 1024, so scratch has to hold 1024 bytes.
        st->hdr_size = st->scratch_size = (size_byte + 1u) * 4;
        st->scratch_pos = 0;
        st->phase = block_header;
        break;
      }

      case block_header:
        if (!xz_gather_field(st, b)) goto stop;
        r = parse_block_header(st);
        if (r != 1) goto fail;
        st->phase = block_data;
        break;

      case block_data:
        r = run_block_data(st, b);
        if (r == xz_end) {
          if ((st->hdr_compressed != size_absent && st->hdr_compressed != st->blk_compressed) ||
              (st->hdr_uncompressed != size_absent &&
               st->hdr_uncompressed != st->blk_uncompressed)) {
            r = xz_corrupt;
            goto fail;
          }
          // The recorded size takes in header, data and check but not the padding, so this has to
          // happen before the padding step adds to blk_compressed.
          digest_update(&st->decoded_blocks_digest,
                        st->hdr_size + st->blk_compressed + (st->check_id == 1 ? 4 : 0),
                        st->blk_uncompressed);
          st->blk_count += 1;
          st->phase = block_padding;
          break;
        }
        if (r == xz_more) goto stop;
        goto fail;

      case block_padding:
        // The header is a multiple of 4 long, so the data length alone decides the padding: 101
        // data bytes need 3 zeros.
        while (st->blk_compressed % 4 != 0) {
          if (b->input_pos == b->input_size) goto stop;
          if (b->input[b->input_pos++] != 0) {
            r = xz_corrupt;
            goto fail;
          }
          st->blk_compressed += 1;
        }
        st->phase = block_check;
        break;

      case block_check:
        if (st->check_id == 1) {
          r = compare_stored_crc(st, b);
          if (r == 0) goto stop;
          if (r != 1) goto fail;
        }
        st->phase = block_start;
        break;

      case index_records:
        while (st->phase == index_records) {
          r = xz_read_multibyte_int(st, b->input, &b->input_pos, b->input_size);
          if (r != 1) {
            xz_index_account(st, b);
            if (r == 0) goto stop;
            goto fail;
          }
          switch (st->idx_phase) {
            case 0:
              st->idx_remaining = st->int_value;
              // Checked before any record is read, which also limits the loop to the number of
              // blocks decoded.
              if (st->idx_remaining != st->blk_count) {
                r = xz_corrupt;
                goto fail;
              }
              st->idx_phase = 1;
              break;
            case 1:
              // Only the sum is updated here. The CRC waits for the second number, so that one
              // step covers both, just as it does for a decoded block.
              st->index_records_digest.unpadded_sum += st->int_value;
              st->idx_phase = 2;
              break;
            default: {
              // The record's Unpadded Size is already in the sum; chain the CRC over both.
              digest_update(&st->index_records_digest, 0, st->int_value);
              st->idx_remaining -= 1;
              st->idx_phase = 1;
              break;
            }
          }
          // Tested after each number. An Index without records moves on straight after its count,
          // while between the two numbers of a record at least 1 is still left.
          if (st->idx_remaining == 0) st->phase = index_padding;
        }
        break;

      case index_padding:
        // Alignment is counted from the Index Indicator and not from the buffer, because the
        // stream may begin at any offset. Six Index bytes need 2 zeros.
        while ((st->idx_size + (b->input_pos - st->input_mark)) % 4 != 0) {
          if (b->input_pos == b->input_size) {
            xz_index_account(st, b);
            goto stop;
          }
          if (b->input[b->input_pos++] != 0) {
            r = xz_corrupt;
            goto fail;
          }
        }
        xz_index_account(st, b);
        if (!digests_equal(st->decoded_blocks_digest, st->index_records_digest)) {
          r = xz_corrupt;
          goto fail;
        }
        st->phase = index_crc;
        break;

      case index_crc:
        r = compare_stored_crc(st, b);
        if (r == 0) goto stop;
        if (r != 1) goto fail;
        st->scratch_size = 12;
        st->phase = stream_footer;
        break;

      case stream_footer: {
        if (!xz_gather_field(st, b)) goto stop;
        const uint8_t* f = st->scratch;
        if (f[10] != 0x59 || f[11] != 0x5A) goto corrupt;
        if (crc32_feed(0, f + 4, 6) != read_le32(f)) goto corrupt;
        // idx_size leaves out the 4 CRC bytes, which matches the "less one" in the stored value:
        // an empty Index has 4 bytes plus 4 of CRC, so 4 / 4 equals the stored 8 / 4 - 1.
        if (st->idx_size / 4 > 0xFFFFFFFFu || st->idx_size / 4 != read_le32(f + 4)) goto corrupt;
        if (f[8] != 0 || f[9] != st->check_id) goto corrupt;
        // Leaves the input position just past the footer, where the caller can find what follows
        // the stream.
        return xz_end;
      }

      default:
        goto corrupt;
    }
  }

stop:
  // The whole input is present in a single call: a stop means truncated or stuck data.
  r = b->input_pos == b->input_size ? xz_corrupt : xz_stalled;
  goto fail;
corrupt:
  r = xz_corrupt;
fail:
  // Only the positions go back. Bytes already written to the output stay there, so its contents
  // mean nothing after a failure.
  b->input_pos = in_start;
  b->output_pos = out_start;
  return static_cast<xz_result>(r);
}
