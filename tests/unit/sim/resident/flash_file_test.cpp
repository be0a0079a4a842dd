// The flash file: made on first use, kept between runs, never half-changed by a commit cut
// short at any byte, refused (and left alone) when it is not ours or is damaged.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "sim/resident/flash_file.h"

namespace {

namespace ff = panelsim::flash_file;
using panelsim::FlashFile;
using panelsim::FlashFileError;
using panelsim::FlashGeometry;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n, unsigned seed) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>(seed * 131 + i * 7 + (i >> 8));
    }
    return v;
}

void apply(Bytes& file, const ff::FileWrite& w, std::size_t upTo) {
    std::copy_n(w.bytes.begin(), upTo, file.begin() + w.at);
}

// Commits operation `sequence` into a file image, the whole way.
void commitInto(Bytes& file, std::uint64_t sequence, std::uint32_t offset, const Bytes& data) {
    for (const auto& w : ff::commitSteps(sequence, offset, data)) {
        apply(file, w, w.bytes.size());
    }
}

Bytes withRange(Bytes flash, std::uint32_t offset, const Bytes& data) {
    std::copy(data.begin(), data.end(), flash.begin() + offset);
    return flash;
}

std::string expectRefused(const Bytes& file) {
    try {
        ff::inspect(file);
    } catch (const FlashFileError& e) {
        return e.what();
    }
    return "(accepted)";
}

void sealHeader(Bytes& file) {
    unsigned length = 0;
    ASSERT_EQ(EVP_Digest(file.data(), 32, file.data() + 32, &length, EVP_sha256(), nullptr), 1);
}

class FlashFileTest : public ::testing::Test {
  protected:
    FlashFileTest() {
        dir = std::filesystem::temp_directory_path() /
              ("flash_file_test." + std::to_string(getpid()) + "." +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "panel.flash").string();
    }
    ~FlashFileTest() override { std::filesystem::remove_all(dir); }

    static Bytes readFile(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void writeFile(const std::string& p, const Bytes& b) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

    std::filesystem::path dir;
    std::string path;
};

TEST_F(FlashFileTest, MadeErasedOnFirstUseAndKeptBetweenRuns) {
    {
        const auto f = FlashFile::open(path);
        EXPECT_TRUE(std::all_of(f->bytes().begin(), f->bytes().end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(std::filesystem::file_size(path), ff::kFileBytes);
        f->commit(0x1000, pattern(300, 1));
        f->commit(0x0FF0, pattern(40, 2)); // across a sector edge
        f->commit(0, Bytes(FlashGeometry::kBytes, 0x5A));
        f->commit(0x8000, pattern(10, 3));
    }
    const auto expected = withRange(Bytes(FlashGeometry::kBytes, 0x5A), 0x8000, pattern(10, 3));
    const auto f = FlashFile::open(path);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f->bytes().begin()));
    EXPECT_EQ(f->sequence(), 4u);
    EXPECT_EQ(FlashFile::read(path), expected);
}

TEST_F(FlashFileTest, ACommitCutShortAtAnyByteLeavesTheOldOrTheNewFlash) {
    // A file with history (both record slots in use), and a first commit into a fresh file.
    Bytes history = ff::freshFile();
    Bytes flash(FlashGeometry::kBytes, 0xFF);
    for (std::uint64_t s = 1; s <= 3; ++s) {
        const auto data = pattern(700, static_cast<unsigned>(s));
        commitInto(history, s, 0x100 * static_cast<std::uint32_t>(s), data);
        flash = withRange(flash, 0x100 * static_cast<std::uint32_t>(s), data);
    }
    struct Start {
        const char* what;
        Bytes file;
        Bytes flash;
        std::uint64_t sequence;
    };
    for (const Start& start :
         {Start{"fresh", ff::freshFile(), Bytes(FlashGeometry::kBytes, 0xFF), 1},
          Start{"with history", history, flash, 4}}) {
        const std::uint32_t offset = 0x0F00;
        const Bytes data = pattern(0x300, 9);
        const Bytes after = withRange(start.flash, offset, data);
        const auto steps = ff::commitSteps(start.sequence, offset, data);
        ASSERT_EQ(steps.size(), 3u);
        for (std::size_t step = 0; step < steps.size(); ++step) {
            for (std::size_t cut = 0; cut <= steps[step].bytes.size(); ++cut) {
                Bytes file = start.file;
                for (std::size_t done = 0; done < step; ++done) {
                    apply(file, steps[done], steps[done].bytes.size());
                }
                apply(file, steps[step], cut);
                const ff::Contents c = ff::inspect(file);
                // The operation has happened once its record is whole.
                const bool committed = step > 1 || (step == 1 && cut == steps[1].bytes.size());
                ASSERT_EQ(c.flash, committed ? after : start.flash)
                    << start.what << ": step " << step << ", " << cut << " bytes";
            }
        }
    }
}

TEST_F(FlashFileTest, DamagedOrForeignFilesAreRefusedWithTheirReason) {
    Bytes good = ff::freshFile();
    commitInto(good, 1, 0x40, pattern(64, 1));
    commitInto(good, 2, 0x80, pattern(64, 2));
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* reason;
    };
    const Case cases[] = {
        {"short", [](Bytes& f) { f.resize(ff::kFileBytes - 1); }, "200703 bytes"},
        {"long", [](Bytes& f) { f.push_back(0); }, "200705 bytes"},
        {"no magic", [](Bytes& f) { f[0] = 'X'; }, "no PNLFLASH header"},
        {"header changed", [](Bytes& f) { f[12] ^= 1; }, "header checksum"},
        {"another version",
         [](Bytes& f) {
             f[8] = 2;
             sealHeader(f);
         },
         "format version 2"},
        {"another size",
         [](Bytes& f) {
             f[14] = 2;
             sealHeader(f);
         },
         "another flash size"},
        {"both records torn",
         [](Bytes& f) {
             f[ff::kFirstRecord + 30] ^= 1;
             f[ff::kFirstRecord + ff::kRecordBytes + 30] ^= 1;
         },
         "both commit records"},
        {"journal changed", [](Bytes& f) { f[ff::journalOffset(2) + 3] ^= 1; }, "journal"},
        {"records that do not follow",
         [](Bytes& f) {
             const auto r = ff::record(5, 0, pattern(4, 0));
             std::copy(r.begin(), r.end(), f.begin() + ff::recordOffset(5));
         },
         "do not follow"},
        {"a lone record of a later operation",
         [](Bytes& f) { std::fill_n(f.begin() + ff::recordOffset(1), ff::kRecordBytes, 0); },
         "missing"},
    };
    for (const auto& c : cases) {
        Bytes file = good;
        c.damage(file);
        EXPECT_NE(expectRefused(file).find(c.reason), std::string::npos)
            << c.what << ": " << expectRefused(file);
    }
    EXPECT_EQ(expectRefused(good), "(accepted)");
}

TEST_F(FlashFileTest, ARefusedFileIsLeftAsItWas) {
    Bytes damaged = ff::freshFile();
    commitInto(damaged, 1, 0, pattern(16, 1));
    damaged[ff::journalOffset(1)] ^= 0xFF;
    for (const Bytes& content : {Bytes(1000, 0x41), damaged, Bytes(ff::kFileBytes, 0)}) {
        writeFile(path, content);
        const auto mtime = std::filesystem::last_write_time(path);
        EXPECT_THROW(FlashFile::open(path), FlashFileError);
        EXPECT_EQ(readFile(path), content);
        EXPECT_EQ(std::filesystem::last_write_time(path), mtime);
    }
}

TEST_F(FlashFileTest, WhatIsNoRegularFileIsNeverOpened) {
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& p : {fifo, dir.string(), std::string("/dev/null")}) {
        try {
            FlashFile::open(p);
            ADD_FAILURE() << p << " was opened";
        } catch (const FlashFileError& e) {
            EXPECT_EQ(std::string(e.what()), p + ": not a regular file");
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A file of the kernel's says it holds 0 bytes and holds more: it must not pass for an empty
// file to be made a flash file (written into, this one would rename the process).
TEST_F(FlashFileTest, AKernelFileThatClaimsToBeEmptyIsNoNewFlashFile) {
    const std::string comm = "/proc/self/comm";
    const Bytes name = readFile(comm);
    ASSERT_FALSE(name.empty());
    ASSERT_EQ(std::filesystem::file_size(comm), 0u);
    try {
        FlashFile::open(comm);
        ADD_FAILURE() << comm << " was opened";
    } catch (const FlashFileError& e) {
        EXPECT_NE(std::string(e.what()).find("not a flash file"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(comm), name);
}

TEST_F(FlashFileTest, OneRunAtATime) {
    const auto first = FlashFile::open(path);
    try {
        FlashFile::open(path);
        ADD_FAILURE() << "opened twice";
    } catch (const FlashFileError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": in use by another run");
    }
}

TEST_F(FlashFileTest, AFileWhoseMakingWasCutShortIsFinished) {
    const Bytes fresh = ff::freshFile();
    for (const std::size_t made : {std::size_t{0}, std::size_t{10}, std::size_t{5000}}) {
        writeFile(path, Bytes(fresh.begin(), fresh.begin() + static_cast<long>(made)));
        EXPECT_NO_THROW(FlashFile::open(path)) << made;
        EXPECT_EQ(readFile(path), fresh) << made;
    }
}

TEST_F(FlashFileTest, OpeningFinishesTheCopyOfTheLastCommittedOperation) {
    Bytes file = ff::freshFile();
    const auto steps = ff::commitSteps(1, 0x2000, pattern(100, 4));
    apply(file, steps[0], steps[0].bytes.size());
    apply(file, steps[1], steps[1].bytes.size()); // committed, not yet in place
    writeFile(path, file);
    const auto expected = withRange(Bytes(FlashGeometry::kBytes, 0xFF), 0x2000, pattern(100, 4));
    EXPECT_EQ(FlashFile::read(path), expected);
    EXPECT_EQ(readFile(path), file); // reading changes nothing
    { const auto f = FlashFile::open(path); }
    const Bytes now = readFile(path);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), now.begin() + ff::kDataOffset));
}

// The real thing: a process committing as fast as it can, killed at a random moment, leaves a
// file that opens to the flash after some whole number of its operations.
TEST_F(FlashFileTest, KilledAtRandomMomentsTheFileHoldsAWholeNumberOfOperations) {
    constexpr unsigned kOperations = 400;
    const auto operation = [](unsigned i) {
        const auto length = static_cast<std::uint32_t>(64 + (i * 97) % 2000);
        const auto offset =
            static_cast<std::uint32_t>((i * 4099u) % (FlashGeometry::kBytes - length));
        return std::pair(offset, pattern(length, i));
    };
    std::map<std::string, unsigned> states; // the digest of the flash after i operations
    Bytes flash(FlashGeometry::kBytes, 0xFF);
    states[ff::sha256Hex(flash)] = 0;
    for (unsigned i = 1; i <= kOperations; ++i) {
        const auto [offset, data] = operation(i);
        flash = withRange(flash, offset, data);
        states[ff::sha256Hex(flash)] = i;
    }
    std::mt19937 random(20240611);
    std::set<unsigned> reached;
    for (int trial = 0; trial < 12; ++trial) {
        std::filesystem::remove(path);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto f = FlashFile::open(path);
            for (unsigned i = 1; i <= kOperations; ++i) {
                const auto [offset, data] = operation(i);
                f->commit(offset, data);
            }
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40'000));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (!std::filesystem::exists(path)) {
            continue; // killed before it made the file
        }
        const Bytes recovered = FlashFile::read(path);
        const auto found = states.find(ff::sha256Hex(recovered));
        ASSERT_NE(found, states.end()) << "trial " << trial << ": not a state the operations give";
        reached.insert(found->second);
        // And it opens for the next run, which sees the same.
        const auto f = FlashFile::open(path);
        EXPECT_TRUE(std::equal(recovered.begin(), recovered.end(), f->bytes().begin()));
    }
    // The kills landed at different moments (not all before or after everything).
    EXPECT_GE(reached.size(), 2u);
}

} // namespace
