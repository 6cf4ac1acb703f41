// Counts bytes and pictures of an H.264 Annex B byte stream as it arrives in
// chunks. A picture starts with a slice NAL unit (types 1 and 5) whose first
// macroblock is 0 (the first bit of the slice header set), so pictures cut
// into several slices count once.
export class AnnexBCounter {
  constructor() {
    this.bytes = 0;
    this.frames = 0;
    this.tail = Buffer.alloc(0);
  }

  push(chunk) {
    this.bytes += chunk.length;
    const buf = this.tail.length ? Buffer.concat([this.tail, chunk]) : chunk;
    const end = buf.length - 4;
    for (let i = 0; i < end; i += 1) {
      if (buf[i] !== 0 || buf[i + 1] !== 0 || buf[i + 2] !== 1) continue;
      const type = buf[i + 3] & 0x1f;
      if ((type === 1 || type === 5) && buf[i + 4] & 0x80) this.frames += 1;
    }
    this.tail = Buffer.from(buf.subarray(Math.max(0, end)));
  }
}
