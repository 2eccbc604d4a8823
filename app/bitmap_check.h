// A look at a Windows bitmap's headers before the toolkit decodes it.
#pragma once

// 1 when path holds a bitmap whose headers are consistent with the file: "BM", a known header size,
// width and height from 1 to kMaxBitmapSide, a known pixel depth and, for uncompressed pictures, all
// pixel rows present. The toolkit's reader trusts these fields, so a damaged file would otherwise make it
// allocate and decode a picture of arbitrary size.
int BitmapLooksSound(const char* path);

constexpr int kMaxBitmapSide = 1024;
