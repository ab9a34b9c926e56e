// The program's own reader and writer of "embedding.pt" (no LibTorch): what it
// writes, torch.load(weights_only=True) reads, and it reads what torch.save
// writes; damaged or hostile archives fail with a reason, never a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "engines/tts/prompt_archive.h"

namespace ondrel {
namespace {

// The fields hold edge values: codes with a negative and 2^40 need 64 bits, the embedding runs
// from -1 in steps of 1/512, and the text is non-ASCII UTF-8.
PromptArchiveFields sample_fields() {
  PromptArchiveFields fields;
  fields.ref_code = std::vector<int64_t>{0, 1, -2, 70000, 1LL << 40};
  std::vector<float> embedding(1024);
  for (size_t i = 0; i < embedding.size(); ++i) embedding[i] = float(i) / 512.0f - 1.0f;
  fields.ref_spk_embedding = embedding;
  fields.x_vector_only_mode = false;
  fields.icl_mode = true;
  fields.ref_text = "Grüße, 你好";
  return fields;
}

TEST(PromptArchive, WhatIsWrittenReadsBackAsItWas) {
  const PromptArchiveFields written = sample_fields();
  // Written to bytes in memory and read straight back, with no file in between.
  const PromptArchiveFields read = read_prompt_archive(write_prompt_archive(written));
  // A map was written, so the reader reports the map form, not the list form.
  EXPECT_FALSE(read.sequence_form);
  EXPECT_EQ(read.format_version, 1);
  EXPECT_EQ(read.ref_code, written.ref_code);
  EXPECT_EQ(read.ref_spk_embedding, written.ref_spk_embedding);
  EXPECT_EQ(read.x_vector_only_mode, false);
  EXPECT_EQ(read.icl_mode, true);
  EXPECT_EQ(read.ref_text, written.ref_text);

  // No codes and no text: both saved as None, and the in-context mode is off without a text.
  PromptArchiveFields bare;
  // 2048 values, the other width the reader accepts besides 1024.
  bare.ref_spk_embedding = std::vector<float>(2048, 0.5f);
  bare.icl_mode = true;
  const PromptArchiveFields bare_read = read_prompt_archive(write_prompt_archive(bare));
  EXPECT_FALSE(bare_read.ref_code.has_value());
  EXPECT_FALSE(bare_read.ref_text.has_value());
  // icl_mode was set, but with no text it comes back off.
  EXPECT_EQ(bare_read.icl_mode, false);
  EXPECT_EQ(bare_read.ref_spk_embedding->size(), 2048u);
}

TEST(PromptArchive, TensorRecordsStartOnTheirBoundary) {
  // "archive" is the folder prefix inside the zip, as the name "archive/data.pkl" below shows.
  const std::string archive = write_prompt_archive(sample_fields(), "archive");
  // The embedding's first values, as stored, must sit at a multiple of 64 bytes.
  const std::vector<float> embedding = *sample_fields().ref_spk_embedding;
  // The first 16 floats as raw bytes in memory, which is how the record stores them.
  const std::string head(reinterpret_cast<const char *>(embedding.data()), 64);
  const size_t at = archive.find(head);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(at % 64, 0u);
}

// Byte patches applied to a good archive, each of which must make the reader refuse it.
struct Damage {
  const char *name;
  // Mutates its copy of the good archive in place.
  std::function<void(std::string &)> apply;
  const char *expected;  // part of the error text
};

uint32_t crc32_of(const std::string &bytes, size_t from, size_t size) {
  // Bitwise CRC-32 as zip uses it: reflected polynomial 0xedb88320, all-ones start and final
  // inversion.
  uint32_t crc = 0xffffffffu;
  for (size_t i = from; i < from + size; ++i) {
    crc ^= uint8_t(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// Little-endian 32-bit read, the byte order of zip header fields.
uint32_t read32(const std::string &b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + size_t(i)])) << (8 * i);
  return v;
}
void write32(std::string &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xff);
}

// After a patch of a record's contents: its checksums made right again, so
// that the reader looks at what the record says.
void fix_checksums(std::string &b) {
  // Visits each central directory entry by its signature; ++central steps past the match so the
  // next search moves on.
  for (size_t central = 0; (central = b.find("PK\x01\x02", central)) != std::string::npos; ++central) {
    // Offset 42 holds where the entry's local header starts and offset 24 its uncompressed size,
    // the stored size too since the reader takes only uncompressed records.
    const size_t header = read32(b, central + 42);
    const size_t size = read32(b, central + 24);
    // The local header's name and extra lengths at offsets 26 and 28 place the data after 30 fixed
    // bytes plus both.
    const size_t names = uint8_t(b[header + 26]) | uint8_t(b[header + 27]) << 8;
    const size_t extra = uint8_t(b[header + 28]) | uint8_t(b[header + 29]) << 8;
    const uint32_t crc = crc32_of(b, header + 30 + names + extra, size);
    // The CRC goes into both the central entry (offset 16) and the local header (offset 14), so
    // neither copy disagrees with the data.
    write32(b, central + 16, crc);
    write32(b, header + 14, crc);
  }
}

// Throws logic_error, not runtime_error, so a fixture whose bytes moved fails the test loudly
// instead of being caught as a refusal.
size_t find_or_die(const std::string &bytes, const std::string &needle) {
  const size_t at = bytes.find(needle);
  if (at == std::string::npos) throw std::logic_error("fixture lost: " + needle);
  return at;
}

TEST(PromptArchive, DamagedArchivesAreRefusedWithAReason) {
  const std::string good = write_prompt_archive(sample_fields(), "archive");
  const std::vector<Damage> cases = {
      {"not a zip", [](std::string &b) { b[0] = 'X'; }, "not a zip archive"},
      {"cut short", [](std::string &b) { b.resize(b.size() / 2); }, "not a valid prompt file"},
      {"a flipped byte in the embedding",
       [](std::string &b) { b[find_or_die(b, std::string("\x00\x00\x80\xbf", 4))] ^= 0x01; }, "damaged"},
      {"a compressed record",
       [](std::string &b) {
         // The method field of the first central directory entry.
         const size_t central = find_or_die(b, "PK\x01\x02");
         // Offset 10 is the compression method and 8 is deflate; the record's bytes stay as they
         // were, only the header claims compression.
         b[central + 10] = 8;
       },
       "compressed"},
      {"no data.pkl",
       [](std::string &b) {
         // Index 13 of "archive/data.pkl" is the 'p' of "pkl"; both the local and central names
         // become "archive/data.xkl".
         for (size_t at = 0; (at = b.find("archive/data.pkl", at)) != std::string::npos; ++at) b[at + 13] = 'x';
       },
       "no data.pkl"},
      {"an unknown callable",
       [](std::string &b) {
         // Both names are 18 bytes, so no offset shifts; checksums are repaired so the pickle
         // check, not the CRC, rejects it.
         size_t at = find_or_die(b, "_rebuild_tensor_v2");
         b.replace(at, 18, "_rebuild_parameter");
         fix_checksums(b);
       },
       "_rebuild_parameter"},
      {"a format version from the future",
       [](std::string &b) {
         const size_t at = find_or_die(b, std::string("format_versionK\x01", 16));
         // "format_version" is 14 bytes, then the BININT1 opcode at 14 and its one-byte value at
         // 15, set here to 2.
         b[at + 15] = 2;
         fix_checksums(b);
       },
       "unsupported prompt format version 2"},
      {"a tensor larger than its storage",
       [](std::string &b) {
         // The embedding's size (1024 = M\x00\x04) grows to 2048; its record stays 4096 bytes.
         const size_t at = find_or_die(b, std::string("M\x00\x04\x85", 4));
         // The byte at +2 is the high byte of the two-byte size, so 4 becomes 8 and 1024 becomes
         // 2048.
         b[at + 2] = 8;
         fix_checksums(b);
       },
       "not a valid prompt file"},
  };
  for (const Damage &damage : cases) {
    // A fresh copy each time, so damages never add up.
    std::string bytes = good;
    damage.apply(bytes);
    try {
      read_prompt_archive(bytes);
      // Reaching here means the reader accepted the damage.
      ADD_FAILURE() << damage.name << ": accepted";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(damage.expected), std::string::npos)
          << damage.name << ": " << e.what();
    }
  }
}

TEST(PromptArchive, EmbeddingsOfTheWrongWidthOrNonFiniteAreRefused) {
  struct Case {
    const char *name;
    std::vector<float> embedding;
    const char *expected;
  };
  std::vector<float> with_nan(1024, 0.1f);
  // One NaN at index 7 among 1024 otherwise valid values.
  with_nan[7] = NAN;
  const std::vector<Case> cases = {
      {"1000 values", std::vector<float>(1000, 0.1f), "expected 1024 or 2048"},
      {"a NaN", with_nan, "non-finite"},
  };
  for (const Case &c : cases) {
    PromptArchiveFields fields;
    // Only the embedding is set; the writer stores it as it is, and the reader is what refuses it.
    fields.ref_spk_embedding = c.embedding;
    try {
      read_prompt_archive(write_prompt_archive(fields));
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// Python's torch reads ours with weights_only=True, and writes the forms other
// tools use: strided and 2-D tensors, float64 and float16, extra keys, a bare list.
constexpr const char *kScript = R"PY(
import json, sys, torch
folder = sys.argv[1]
d = torch.load(folder + "/ours.pt", weights_only=True)
print(json.dumps({"keys": sorted(d.keys()), "codes": d["ref_code"].tolist(),
                  "embedding_head": [float(v) for v in d["ref_spk_embedding"][:3]],
                  "dtype": str(d["ref_spk_embedding"].dtype), "ref_text": d["ref_text"], "icl_mode": d["icl_mode"]}))
torch.save({"format_version": 1, "ref_code": torch.tensor([[5, 6], [7, 8]]).t(),
            "ref_spk_embedding": torch.linspace(-1.0, 1.0, 2048, dtype=torch.float64).reshape(1, 2048),
            "x_vector_only_mode": True, "icl_mode": False, "ref_text": None,
            "made_by": "another tool", "scores": [0.5, 1.5], "nested": {"a": [1, None]}}, folder + "/map.pt")
torch.save([torch.arange(3), torch.full((1024,), 0.25, dtype=torch.float16)], folder + "/list.pt")
)PY";

// Returns an empty string when the file cannot be opened, which the reader then refuses.
std::string read_all(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

TEST(PromptArchivePython, BothDirectionsWithTorch) {
  // Skips where /usr/bin/python3 is absent, or where a C:/windows folder exists.
  if (!QFile::exists(QStringLiteral("/usr/bin/python3")) || QDir(QStringLiteral("C:/windows")).exists())
    GTEST_SKIP() << "Debian's python3 is not reachable from here";
  QTemporaryDir dir;
  QFile ours(dir.filePath(QStringLiteral("ours.pt")));
  ASSERT_TRUE(ours.open(QIODevice::WriteOnly));
  const std::string archive = write_prompt_archive(sample_fields(), "ours");
  ours.write(archive.data(), qint64(archive.size()));
  ours.close();

  QProcess python;
  // The script gets the temporary folder as its only argument, reads ours.pt there and writes
  // map.pt and list.pt beside it.
  python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kScript), dir.path()});
  // Waits up to five minutes for the script to finish.
  ASSERT_TRUE(python.waitForFinished(300000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString()
                                  << "\n(python3-torch from scripts/bootstrap.sh is needed)";
  const auto seen = nlohmann::json::parse(python.readAllStandardOutput().toStdString());
  // Only the six keys the writer stores, sorted by the script.
  EXPECT_EQ(seen["keys"], nlohmann::json({"format_version", "icl_mode", "ref_code", "ref_spk_embedding", "ref_text",
                                          "x_vector_only_mode"}));
  // 2^40 survives as a 64-bit integer both ways.
  EXPECT_EQ(seen["codes"], nlohmann::json({0, 1, -2, 70000, 1LL << 40}));
  // The values i/512 − 1 for i = 0, 1 and 2.
  EXPECT_EQ(seen["embedding_head"], nlohmann::json({-1.0, -1.0 + 1.0 / 512, -1.0 + 2.0 / 512}));
  EXPECT_EQ(seen["dtype"], "torch.float32");
  EXPECT_EQ(seen["ref_text"], "Grüße, 你好");
  EXPECT_EQ(seen["icl_mode"], true);

  const PromptArchiveFields map = read_prompt_archive(read_all(dir.filePath(QStringLiteral("map.pt"))));
  EXPECT_FALSE(map.sequence_form);
  // The transpose of [[5, 6], [7, 8]] has rows [5, 7] and [6, 8] while its storage still runs 5,
  // 6, 7, 8; the reader follows the strides, giving 5, 7, 6, 8.
  EXPECT_EQ(map.ref_code, (std::vector<int64_t>{5, 7, 6, 8}));  // the transposed tensor, in its own order
  ASSERT_EQ(map.ref_spk_embedding->size(), 2048u);
  // The float64 values are narrowed to float; linspace starts at exactly -1 and ends at exactly 1.
  EXPECT_FLOAT_EQ(map.ref_spk_embedding->front(), -1.0f);
  EXPECT_FLOAT_EQ(map.ref_spk_embedding->back(), 1.0f);
  EXPECT_EQ(map.x_vector_only_mode, true);
  EXPECT_FALSE(map.ref_text.has_value());

  const PromptArchiveFields list = read_prompt_archive(read_all(dir.filePath(QStringLiteral("list.pt"))));
  // A bare list is read in list form: its first tensor becomes the codes, its second the
  // embedding.
  EXPECT_TRUE(list.sequence_form);
  EXPECT_EQ(list.ref_code, (std::vector<int64_t>{0, 1, 2}));
  // 0.25 is exact in float16, so the comparison can be exact too.
  EXPECT_EQ(list.ref_spk_embedding, std::vector<float>(1024, 0.25f));
}

}  // namespace
}  // namespace ondrel
