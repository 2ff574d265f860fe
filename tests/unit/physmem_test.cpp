// Physical memory primitives over machine images: opening through the
// access layer, the BIOS32 directory search, and the copy and read helpers
// with their argument, seek and short-read results.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "machine_image.h"
#include "survey/physmem.h"
#include "survey/status.h"

using testimage::TempImage;

namespace {

// A descriptor closed at the end of the scope.
struct Fd {
  // -1 means nothing to close. Descriptor 0 is a valid one, so the destructor tests for >= 0.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Builds a 16-byte BIOS32 header: the signature, the entry address low byte first, revision 0, a
// length of one 16-byte paragraph, and the checksum at byte 10.
std::vector<uint8_t> Bios32Header(uint32_t entry, bool goodChecksum) {
  std::vector<uint8_t> h = {'_', '3', '2', '_', static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8),
                            static_cast<uint8_t>(entry >> 16), static_cast<uint8_t>(entry >> 24), 0, 1, 0, 0, 0, 0, 0, 0};
  unsigned sum = 0;
  for (uint8_t b : h) sum += b;
  // The sum was taken with byte 10 still zero, so this value brings the total to 0 modulo 256. For
  // entry 0xFD010 the sum is 0x213, so the byte is 0x100 - 0x13 = 0xED; a bad checksum is one
  // more, 0xEE.
  h[10] = static_cast<uint8_t>(0x100 - (sum & 0xFF) + (goodChecksum ? 0 : 1));
  return h;
}

int OpenImageMemory(Fd* f) { return OpenMemoryToRead("/dev/mem", &f->fd); }

}  // namespace

// Failures come back as the return value in two kinds: kStatusBadArgument for a null argument, and
// the plain errno value, here ENOENT, when the open fails.
TEST(OpenMemoryToRead, ArgumentsAndOpenErrors) {
  TempImage image;
  int fd = -1;
  EXPECT_EQ(OpenMemoryToRead(nullptr, &fd), kStatusBadArgument);
  EXPECT_EQ(OpenMemoryToRead("/dev/mem", nullptr), kStatusBadArgument);
  EXPECT_EQ(OpenMemoryToRead("/dev/mem", &fd), ENOENT) << "image without memory";
  image.WriteMemory();
  Fd f;
  ASSERT_EQ(OpenImageMemory(&f), 0);
  EXPECT_EQ(write(f.fd, "x", 1), -1) << "opened read-only";
}

TEST(OpenDevice, OpensReadWriteInsideTheImage) {
  TempImage image;
  Fd f;
  // Unlike reading memory, a null result pointer gives -1 here, while a missing node still gives
  // the errno value.
  EXPECT_EQ(OpenDevice(&f.fd, "/dev/vxlhealth/crom"), ENOENT);
  EXPECT_EQ(OpenDevice(nullptr, "/dev/vxlhealth/crom"), -1);
  image.Write("dev/vxlhealth/crom", "rom\n");
  ASSERT_EQ(OpenDevice(&f.fd, "/dev/vxlhealth/crom"), 0);
  // F_GETFL returns more flags than the access mode, so the mask is needed before comparing.
  EXPECT_EQ(fcntl(f.fd, F_GETFL) & O_ACCMODE, O_RDWR);
}

// The search covers 0xE0000 to 0xFFFFF in 16-byte steps, so the rows sit on both edges and one
// step outside each. A header must be complete: memory ending at 0xE0008 holds the signature but
// only half the header, while 0xFD010 ends right behind the one at 0xFD000. A bad checksum has its
// own status, distinct from -1 for nothing found.
TEST(SeekAndRead32BitBIOS, FindsTheDirectoryAndChecksIt) {
  struct Case {
    const char* name;
    uint32_t address;  // 0 = no directory
    bool goodChecksum;
    std::size_t memorySize;
    int status;
  } cases[] = {
      {"good checksum", 0xFD000, true, 0x100000, 0},
      {"bad checksum", 0xFD000, false, 0x100000, kStatusChecksum},
      {"first address searched", 0xE0000, true, 0x100000, 0},
      {"last slot of the megabyte", 0xFFFF0, true, 0x100000, 0},
      {"below the search area", 0xDFFF0, true, 0x100000, -1},
      {"no directory", 0, true, 0x100000, -1},
      {"truncated image", 0xFD000, true, 0xF0000, -1},
      {"image ends inside the search", 0xE0000, true, 0xE0008, -1},
      {"image ends right after the header", 0xFD000, true, 0xFD010, 0},
      {"beyond the first megabyte", 0x100000, true, 0x200000, -1},
  };
  for (const Case& c : cases) {
    TempImage image(c.memorySize);
    if (c.address) image.Put(c.address, Bios32Header(0xFD010, c.goodChecksum));
    // Comes after Put, so a header placed beyond the case's memory size is cut off and the file
    // ends exactly where the case says.
    image.Truncate(c.memorySize);
    image.WriteMemory();
    Fd f;
    ASSERT_EQ(OpenImageMemory(&f), 0);
    uint8_t header[16] = {};
    EXPECT_EQ(SeekAndRead32BitBIOS(header, f.fd), c.status) << c.name;
    if (c.status == 0) {
      // Success is expected only in rows with a good checksum, so the comparison can use the good
      // header.
      EXPECT_EQ(std::vector<uint8_t>(header, header + 16), Bios32Header(0xFD010, true)) << c.name;
    }
  }
}

TEST(SeekAndRead32BitBIOS, SignatureOffTheParagraphIsNotFound) {
  TempImage image;
  // 0xFD008 is inside the search range but 8 bytes off a 16-byte boundary, so the intact header
  // there must be passed over.
  image.Put(0xFD008, Bios32Header(0xFD010, true));
  image.WriteMemory();
  Fd f;
  ASSERT_EQ(OpenImageMemory(&f), 0);
  uint8_t header[16];
  EXPECT_EQ(SeekAndRead32BitBIOS(header, f.fd), -1);
  EXPECT_EQ(SeekAndRead32BitBIOS(nullptr, f.fd), kStatusBadArgument);
  EXPECT_EQ(SeekAndRead32BitBIOS(header, -1), kStatusBadArgument);
}

// Follows the whole chain on a sample machine: find the directory, copy its code, ask it for the
// PCI service, copy the service and call it. Each step needs the result of the one before, so
// those steps use ASSERT.
TEST(SeekAndRead32BitBIOS, SampleServerDirectory) {
  testimage::MachineScope scope(testimage::SampleImage("sample-server"));
  Fd f;
  ASSERT_EQ(OpenImageMemory(&f), 0);
  uint8_t header[16];
  ASSERT_EQ(SeekAndRead32BitBIOS(header, f.fd), 0);
  // The top byte is widened to unsigned before the shift, because shifting a value of 0x80 or more
  // into the sign bit of an int must be avoided.
  uint32_t entry = header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
  EXPECT_GE(entry, 0xE0000u);
  EXPECT_LT(entry, 0x100000u);
  // The steps that make the PCI BIOS callable: copy the directory, ask it
  // for "$PCI", read the service.
  std::vector<uint8_t> directory(kBiosAreaSize);
  // The copy starts at the entry address itself, so the directory's entry point is the first byte
  // of the buffer.
  ASSERT_EQ(CopyBIOSAreaToMem(f.fd, entry, directory.data()), 0);
  BiosServiceDescription pci{};
  ASSERT_EQ(PCIBiosServiceMap(directory.data(), &pci, 0x49435024), 0);
  EXPECT_GE(pci.base, 0xE0000u);
  // Added in 64 bits, so a huge length cannot wrap around and pass as a small end address.
  EXPECT_LE(static_cast<uint64_t>(pci.base) + pci.length, 0x100000u);
  EXPECT_LT(pci.entryOffset, pci.length);
  std::vector<uint8_t> service(pci.length);
  EXPECT_EQ(SeekAndReadBIOS(service.data(), f.fd, service.size(), pci.base), 0);
  uint8_t regs[26] = {};
  regs[1] = 0xB1;  // installation check
  regs[0] = 0x01;
  // The entry offset counts from the service's base, which is also where the copy begins, so it
  // can be added to the buffer directly.
  EXPECT_EQ(pci_bios_call(regs, service.data() + pci.entryOffset), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(regs + 12), 4), "PCI ") << "EDX of the installation check";
}

TEST(CopyBIOSAreaToMem, CopiesEightKilobytesOrSaysWhy) {
  TempImage image;
  std::vector<uint8_t> pattern(kBiosAreaSize);
  // Neighbouring bytes differ by 7, so a copy shifted by a byte or starting at the wrong place
  // does not match.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
  image.Put(0xF0000, pattern);
  image.WriteMemory();
  Fd f;
  ASSERT_EQ(OpenImageMemory(&f), 0);
  std::vector<uint8_t> buffer(kBiosAreaSize);
  EXPECT_EQ(CopyBIOSAreaToMem(-1, 0xF0000, buffer.data()), kStatusBadArgument);
  EXPECT_EQ(CopyBIOSAreaToMem(f.fd, 0, buffer.data()), kStatusBadArgument);
  EXPECT_EQ(CopyBIOSAreaToMem(f.fd, 0xF0000, nullptr), kStatusBadArgument);
  ASSERT_EQ(CopyBIOSAreaToMem(f.fd, 0xF0000, buffer.data()), 0);
  EXPECT_EQ(buffer, pattern);
  // 0xFF000 plus 8 KiB is 0x101000, which is 4 KiB beyond the one-megabyte image, so the read
  // comes up short.
  EXPECT_EQ(CopyBIOSAreaToMem(f.fd, 0xFF000, buffer.data()), -3) << "runs past the end of the image";
  // A negative descriptor is refused as an argument, but a positive one that is not open is
  // noticed only by the seek, hence EBADF.
  EXPECT_EQ(CopyBIOSAreaToMem(12345, 0xF0000, buffer.data()), EBADF) << "seek error number passes through";
}

TEST(SeekAndReadBIOS, ReadsAnyLengthOrSaysWhy) {
  TempImage image;
  image.Put(0xF0100, std::string("service code"));
  image.WriteMemory();
  Fd f;
  ASSERT_EQ(OpenImageMemory(&f), 0);
  uint8_t buffer[32] = {};
  EXPECT_EQ(SeekAndReadBIOS(nullptr, f.fd, 4, 0xF0100), kStatusBadArgument);
  EXPECT_EQ(SeekAndReadBIOS(buffer, -1, 4, 0xF0100), kStatusBadArgument);
  EXPECT_EQ(SeekAndReadBIOS(buffer, f.fd, 0, 0xF0100), kStatusBadArgument);
  EXPECT_EQ(SeekAndReadBIOS(buffer, f.fd, 4, 0), kStatusBadArgument);
  ASSERT_EQ(SeekAndReadBIOS(buffer, f.fd, 12, 0xF0100), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 12), "service code");
  // Only 16 bytes remain from 0xFFFF0 to the end of the image, half of what is asked for.
  EXPECT_EQ(SeekAndReadBIOS(buffer, f.fd, 32, 0xFFFF0), -1) << "short read";
  {
    // Memory opened while standard input was closed lands on descriptor 0,
    // which is a descriptor like any other.
    int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(f.fd, 0), 0);
    uint8_t word[7] = {};
    EXPECT_EQ(SeekAndReadBIOS(word, 0, 7, 0xF0100), 0);
    // Standard input is put back before the result is checked, so the rest of the test program
    // does not inherit the memory image as its input.
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(word), 7), "service");
  }
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // A pipe is open but cannot seek, which separates a seek error from a bad descriptor.
  EXPECT_EQ(SeekAndReadBIOS(buffer, pipeFds[0], 4, 0xF0100), ESPIPE) << "seek error number passes through";
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(MemorySeekAndRead, ArePlainSeeksAndReads) {
  TempImage image;
  image.Put(0x400, std::vector<uint8_t>{0xF8, 0x03});
  image.WriteMemory();
  Fd f;
  ASSERT_EQ(OpenImageMemory(&f), 0);
  EXPECT_EQ(MemorySeek(f.fd, 0x400, SEEK_SET), 0x400);
  uint8_t word[2];
  EXPECT_EQ(MemoryRead(f.fd, word, 2), 2);
  // The two bytes are a little-endian word: F8 03 reads as 0x3F8.
  EXPECT_EQ(word[0] | word[1] << 8, 0x3F8);
  EXPECT_EQ(MemorySeek(-1, 0, SEEK_SET), -1);
  EXPECT_EQ(MemoryRead(-1, word, 2), -1);
}

TEST(PCIBiosServiceMap, AnUnknownServiceIsRefused) {
  TempImage image;
  image.WriteMemory();
  uint8_t directory[kBiosAreaSize] = {};
  BiosServiceDescription service{1, 2, 3};
  EXPECT_NE(PCIBiosServiceMap(directory, &service, 0x58585858), 0);  // "XXXX"
  // The struct started as 1, 2, 3, so an unchanged base shows that a refused lookup did not write
  // its result.
  EXPECT_EQ(service.base, 1u) << "the description is left alone";
  EXPECT_EQ(PCIBiosServiceMap(directory, nullptr, 0x49435024), kStatusBadArgument);
}
