/*
 * Writes a Picture to a PNG file, reads one back, and hashes a picture for quick comparison. Both
 * file functions follow the same path: open the file, create the libpng structs, set the error
 * return point, then move rows directly between libpng and the packed rgb buffer. Failures of the
 * file or of libpng leave as exceptions after the structs are released.
 */
#include "sim/scanout/png_image.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace sim {

namespace {

// Lets File close the stream on every way out of a function, a thrown exception included.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

uint64_t Picture::checksum() const {
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 0x100000001B3ull;
  };
  // The size is hashed first, low byte first, so 2x3 and 3x2 pictures with the same bytes feed
  // different input and the result does not depend on the host's byte order.
  for (int i = 0; i < 4; ++i) mix(uint8_t(width >> (8 * i)));
  for (int i = 0; i < 4; ++i) mix(uint8_t(height >> (8 * i)));
  for (uint8_t b : rgb) mix(b);
  return h;
}

void writePng(const Picture& picture, const std::filesystem::path& file) {
  File f(std::fopen(file.string().c_str(), "wb"));
  if (!f) throw std::runtime_error("cannot write " + file.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // info is also null when png is, so one test covers both failures; the destroy call accepts a
  // null png.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("libpng: out of memory");
  }
  // An error in the libpng calls below jumps back to this point with a nonzero value, so this
  // branch must release the structs before it throws.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng: cannot write " + file.string());
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < picture.height; ++y) png_write_row(png, picture.at(0, y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

Picture readPng(const std::filesystem::path& file) {
  File f(std::fopen(file.string().c_str(), "rb"));
  if (!f) throw std::runtime_error("cannot read " + file.string());
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw std::runtime_error("libpng: out of memory");
  }
  Picture picture;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("libpng: cannot read " + file.string());
  }
  png_init_io(png, f.get());
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  // This throw does not come through the jump above, so it frees the structs itself.
  if (png_get_bit_depth(png, info) != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA)) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error(file.string() + ": not an 8-bit RGB PNG");
  }
  // Must come before png_read_update_info, so that the rows libpng delivers are 3 bytes per pixel
  // and match the buffer sized below.
  if (type == PNG_COLOR_TYPE_RGB_ALPHA) png_set_strip_alpha(png);
  png_read_update_info(png, info);
  picture.width = png_get_image_width(png, info);
  picture.height = png_get_image_height(png, info);
  picture.rgb.resize(size_t(picture.width) * picture.height * 3);
  for (uint32_t y = 0; y < picture.height; ++y) png_read_row(png, picture.at(0, y), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return picture;
}

}  // namespace sim
