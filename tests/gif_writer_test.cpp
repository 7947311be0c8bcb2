// GifWriter on small frames: its bytes against those of a plain indexing of the same frames (each
// colour in a map, in the order the colours first appear) handed to giflib, the frames read back,
// the 256-colour limit, and errors of the output.
#include "platform/record/gif_writer.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fracticon {
namespace {

using platform::GifWriter;
using platform::Rgb;
using Bytes = std::vector<std::uint8_t>;
using Frame = std::vector<Rgb>;

constexpr int kWidth = 24;
constexpr int kHeight = 12;  // 288 pixels: room for 257 colours
constexpr int kPixels = kWidth * kHeight;
constexpr int kDelay = 7;

Bytes write_with_gif_writer(const std::vector<Frame>& frames) {
  Bytes out;
  GifWriter writer(kWidth, kHeight, kDelay, [&](const std::uint8_t* bytes, std::size_t size) {
    out.insert(out.end(), bytes, bytes + size);
  });
  for (const Frame& frame : frames) writer.add_frame(frame.data());
  writer.finish();
  return out;
}

int append_to(GifFileType* gif, const GifByteType* bytes, int size) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + size);
  return size;
}

// The frames as giflib encodes them with their colours indexed the plain way, the bytes that
// follow the file's header up to its trailer.
Bytes reference_frames(const std::vector<Frame>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_to, &error);
  EXPECT_NE(gif, nullptr);
  EGifSetGifVersion(gif, true);
  EXPECT_EQ(EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, nullptr), GIF_OK);
  const std::size_t header = out.size();
  for (const Frame& frame : frames) {
    std::map<Rgb, int> index_of;
    std::vector<GifColorType> colours;
    std::vector<GifPixelType> indices;
    for (Rgb colour : frame) {
      const auto [entry, added] = index_of.try_emplace(colour, static_cast<int>(colours.size()));
      if (added) {
        colours.push_back({static_cast<GifByteType>(colour >> 16),
                           static_cast<GifByteType>(colour >> 8),
                           static_cast<GifByteType>(colour)});
      }
      indices.push_back(static_cast<GifPixelType>(entry->second));
    }
    colours.resize(std::size_t{1} << GifBitSize(static_cast<int>(colours.size())));
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
    GraphicsControlBlock control{};
    control.DelayTime = kDelay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, map), GIF_OK);
    for (int row = 0; row < kHeight; ++row)
      EXPECT_EQ(EGifPutLine(gif, indices.data() + row * kWidth, kWidth), GIF_OK);
    GifFreeMapObject(map);
  }
  const std::size_t end = out.size();
  EGifCloseFile(gif, nullptr);
  return Bytes(out.begin() + static_cast<std::ptrdiff_t>(header),
               out.begin() + static_cast<std::ptrdiff_t>(end));
}

struct Reader {
  const Bytes* bytes;
  std::size_t at = 0;
};

int read_from(GifFileType* gif, GifByteType* into, int size) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  const std::size_t n =
      std::min(static_cast<std::size_t>(size), reader->bytes->size() - reader->at);
  std::memcpy(into, reader->bytes->data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

// The frames read back with giflib, each pixel as the colour its index names.
std::vector<Frame> read_back(const Bytes& file) {
  Reader reader{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, read_from, &error);
  if (gif == nullptr) throw std::runtime_error(GifErrorString(error));
  std::vector<Frame> frames;
  if (DGifSlurp(gif) == GIF_OK) {
    for (int n = 0; n < gif->ImageCount; ++n) {
      const SavedImage& image = gif->SavedImages[n];
      Frame frame;
      for (int i = 0; i < image.ImageDesc.Width * image.ImageDesc.Height; ++i) {
        const GifColorType& c = image.ImageDesc.ColorMap->Colors[image.RasterBits[i]];
        frame.push_back(Rgb{c.Red} << 16 | Rgb{c.Green} << 8 | c.Blue);
      }
      frames.push_back(frame);
    }
  }
  DGifCloseFile(gif, nullptr);
  return frames;
}

// `count` different colours, spread over all three channels and in no order, black and white
// among them.
std::vector<Rgb> colours(int count) {
  std::vector<Rgb> out;
  for (int n = 0; n < count; ++n) out.push_back((static_cast<Rgb>(n) * 0x5BD1E9u) & 0xFFFFFF);
  if (count > 1) out[1] = 0xFFFFFF;
  return out;
}

// A frame of runs of `run` pixels; run k takes palette entry k * step (modulo the palette's size),
// so a step sharing no factor with the size shows every colour, in a scrambled order.
Frame frame_of(const std::vector<Rgb>& palette, int run, int step) {
  Frame frame(kPixels);
  const int size = static_cast<int>(palette.size());
  for (int i = 0; i < kPixels; ++i) frame[i] = palette[(i / run * step) % size];
  return frame;
}

TEST(GifWriter, FramesAreTheBytesOfAPlainFirstAppearanceIndexing) {
  const struct {
    const char* name;
    std::vector<Frame> frames;
  } cases[] = {
      {"one colour", {Frame(kPixels, 0x3A7FC2)}},
      {"black only", {Frame(kPixels, 0x000000)}},
      {"two colours alternating", {frame_of(colours(2), 1, 1)}},
      {"ten colours in runs, as a recorded frame has", {frame_of(colours(10), 7, 3)}},
      {"every table size",
       {frame_of(colours(3), 2, 1), frame_of(colours(5), 3, 3), frame_of(colours(17), 1, 5),
        frame_of(colours(129), 1, 7), frame_of(colours(255), 1, 11)}},
      {"exactly 256 colours, each pixel another", {frame_of(colours(256), 1, 167)}},
      {"the next frame meets the same colours in another order",
       {frame_of(colours(10), 5, 1), frame_of(colours(10), 5, 7), frame_of(colours(4), 3, 3),
        frame_of(colours(10), 5, 1)}},
  };
  Bytes header = write_with_gif_writer({});
  ASSERT_FALSE(header.empty());
  header.pop_back();  // the trailer
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes written = write_with_gif_writer(c.frames);
    Bytes expected = header;
    const Bytes frames = reference_frames(c.frames);
    expected.insert(expected.end(), frames.begin(), frames.end());
    expected.push_back(';');
    EXPECT_TRUE(written == expected) << written.size() << " bytes instead of " << expected.size();
    EXPECT_EQ(read_back(written), c.frames);
  }
}

TEST(GifWriter, PixelsOfAnotherFormTakeTheEntriesOfTheColoursTheyMake) {
  // 4-byte pixels, many of which make the same colour: the frame is the frame of their colours,
  // with no colour twice in its table, also where the pixels are more than 256 different ones.
  const auto colour_of = [](const std::uint8_t* pixel) {
    return (Rgb{pixel[0]} << 16 | Rgb{pixel[1]} << 8 | pixel[2]) & 0xF0F0F0;
  };
  const struct {
    const char* name;
    int pixels;  // different ones
    int run;
  } cases[] = {{"ten, in runs", 10, 7}, {"all 288 different", 288, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> pixels;
    Frame colours;
    for (int i = 0; i < kPixels; ++i) {
      const int n = i / c.run % c.pixels;
      const std::uint8_t pixel[4] = {
          static_cast<std::uint8_t>(n * 37), static_cast<std::uint8_t>(n),
          static_cast<std::uint8_t>(0x55 + n % 3), static_cast<std::uint8_t>(n * 11)};
      pixels.insert(pixels.end(), pixel, pixel + 4);
      colours.push_back(colour_of(pixel));
    }
    Bytes out;
    GifWriter writer(kWidth, kHeight, kDelay, [&](const std::uint8_t* bytes, std::size_t size) {
      out.insert(out.end(), bytes, bytes + size);
    });
    writer.add_frame(pixels.data(), colour_of);
    writer.finish();
    EXPECT_TRUE(out == write_with_gif_writer({colours}));
  }
}

TEST(GifWriter, AFrameOfMoreThan256ColoursIsRefusedBeforeAnyOfItIsWritten) {
  Bytes out;
  GifWriter writer(kWidth, kHeight, kDelay, [&](const std::uint8_t* bytes, std::size_t size) {
    out.insert(out.end(), bytes, bytes + size);
  });
  const Frame good = frame_of(colours(10), 5, 3);
  writer.add_frame(good.data());
  const std::size_t before = out.size();
  // The 257th colour right after 256 different ones, and at the last pixel after repeats.
  Frame last = frame_of(colours(256), 1, 1);
  last.back() = colours(257).back();
  for (const Frame& bad : {frame_of(colours(257), 1, 1), last}) {
    try {
      writer.add_frame(bad.data());
      ADD_FAILURE() << "257 colours taken";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "a frame has more than 256 colours, more than a GIF frame holds");
    }
    EXPECT_EQ(out.size(), before);
  }
  writer.add_frame(good.data());  // the writer goes on as if the frame had not been offered
  writer.finish();
  EXPECT_TRUE(out == write_with_gif_writer({good, good}));
}

TEST(GifWriter, AnErrorOfTheOutputLeavesTheCallThatWroteTheBytes) {
  struct Full : std::runtime_error {
    Full() : std::runtime_error("no room") {}
  };
  const Frame frame = frame_of(colours(10), 5, 3);
  // Where the output gives up: in the header, in a frame, in the trailer; the call before returned.
  const struct {
    const char* stage;
    const char* returned;
  } cases[] = {{"header", ""}, {"frame", "header"}, {"trailer", "frame"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    std::string stage = "header";
    std::string returned;
    try {
      GifWriter writer(kWidth, kHeight, kDelay, [&](const std::uint8_t*, std::size_t) {
        if (stage == c.stage) throw Full();
      });
      returned = "header";
      stage = "frame";
      writer.add_frame(frame.data());
      returned = "frame";
      stage = "trailer";
      writer.finish();
      ADD_FAILURE() << "no error";
    } catch (const Full&) {
    }
    EXPECT_EQ(returned, c.returned);
  }
}

}  // namespace
}  // namespace fracticon
