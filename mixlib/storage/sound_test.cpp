// Sound loading over the emulated XMS driver: blocks, sharing, moves.
#include "mixlib/storage/sound_fixture.h"

namespace {

// A block of its own holds the sound and one spare byte (the even-rounded last
// move and the mixer's odd fetches may touch the byte behind the sound), so a
// sound that fills whole kilobytes gets one more.
TEST_F(Sound, OwnBlockIsTheLengthPlusASpareByteInWholeKilobytes)
{
    const struct {
        size_t length;
        uint32_t kb;
    } cases[] = {{0, 1}, {1, 1}, {1023, 1}, {1024, 2}, {1025, 2}, {4095, 4}};
    for (const auto& k : cases) {
        bytes content = pattern(k.length, 3);
        sound_rec* s = load_raw(content);
        ASSERT_NE(s, nullptr) << k.length;
        EXPECT_NE(s->xms_handle, 0) << k.length;
        EXPECT_EQ(s->xms_start, 0) << k.length;
        EXPECT_EQ(s->length, static_cast<int32_t>(k.length));
        EXPECT_EQ(emu_xms_block_size(s->xms_handle), k.kb * 1024) << k.length;
        EXPECT_EQ(stored(s), content) << k.length;
        sounds_share_end();  // sharing is off: must not touch the block
        EXPECT_EQ(emu_xms_handles_in_use(), 1) << k.length;
        sound_release(&s);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(emu_xms_handles_in_use(), 0) << k.length;
        for (const emu_xms_move& m : emu_xms_moves())
            EXPECT_EQ(m.status, 1) << k.length;
    }
}

TEST_F(Sound, SharedSoundsLieBackToBackInOneGrowingBlock)
{
    sounds_share_begin();
    ASSERT_EQ(emu_xms_handles_in_use(), 1);
    // Not empty: DOSBox's driver mixes a grown 0 KB block up with other blocks.
    EXPECT_EQ(xms_free_kb(), 16384 - 1);
    const struct {
        size_t length;
        int32_t start;
        uint32_t block_kb;
    } cases[] = {{1000, 0, 1}, {501, 1000, 2}, {300, 1501, 2}};
    std::vector<bytes> contents;
    std::vector<sound_rec*> sounds;
    for (const auto& k : cases) {
        contents.push_back(pattern(k.length, static_cast<uint8_t>(k.length)));
        sounds.push_back(load_raw(contents.back()));
        ASSERT_NE(sounds.back(), nullptr);
        EXPECT_EQ(sounds.back()->xms_start, k.start);
        EXPECT_EQ(sounds.back()->xms_handle, sounds[0]->xms_handle);
        EXPECT_EQ(emu_xms_block_size(sounds[0]->xms_handle), k.block_kb * 1024) << k.length;
    }
    for (size_t i = 0; i < sounds.size(); ++i)
        EXPECT_EQ(stored(sounds[i]), contents[i]) << "sound " << i;
    for (const emu_xms_move& m : emu_xms_moves())
        EXPECT_EQ(m.status, 1);

    EXPECT_EQ(emu_xms_handles_in_use(), 1);
    for (sound_rec*& s : sounds)
        sound_release(&s);
    EXPECT_EQ(emu_xms_handles_in_use(), 1) << "the shared block outlives its sounds";
    sounds_share_end();
    EXPECT_EQ(emu_xms_handles_in_use(), 0);
    size_t moves = emu_xms_moves().size();
    sounds_share_end();
    EXPECT_EQ(emu_xms_moves().size(), moves);
}

// An odd sound at an odd offset that ends on a kilobyte line: its last load
// move and a mixer fetch of its last sample reach one byte past 1024.
TEST_F(Sound, SpareByteKeepsTheLastOddMoveInsideTheSharedBlock)
{
    sounds_share_begin();
    sound_rec* first = load_raw(pattern(523, 1));
    bytes content = pattern(501, 2);
    sound_rec* second = load_raw(content);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_EQ(second->xms_start + second->length, 1024);
    EXPECT_EQ(emu_xms_block_size(second->xms_handle), 2048u);
    const emu_xms_move& last_data = emu_xms_moves()[emu_xms_moves().size() - 2];
    EXPECT_EQ(last_data.dest_offset + last_data.length, 1025u);
    EXPECT_EQ(last_data.status, 1);
    EXPECT_EQ(stored(second), content);

    uint8_t* chunk = static_cast<uint8_t*>(seam_malloc(2));
    xms_move_rec fetch = {2, second->xms_handle, 1023, 0, seam_far_address(chunk)};
    EXPECT_EQ(xms_move(&fetch), 1);
    EXPECT_EQ(chunk[0], content[500]);
    seam_free(chunk);
    sound_release(&first);
    sound_release(&second);
}

TEST_F(Sound, LoadMovesPiecesOf2048AndEndsWithAnEmptyMove)
{
    const struct {
        size_t length;
        std::vector<uint32_t> moves;
    } cases[] = {{5000, {2048, 2048, 904, 0}}, {2049, {2048, 2, 0}}, {0, {0}}};
    for (const auto& k : cases) {
        size_t first = emu_xms_moves().size();
        sound_rec* s = load_raw(pattern(k.length, 9));
        ASSERT_NE(s, nullptr);
        const std::vector<emu_xms_move>& all = emu_xms_moves();
        ASSERT_EQ(all.size() - first, k.moves.size()) << k.length;
        uint32_t offset = 0;
        for (size_t i = 0; i < k.moves.size(); ++i) {
            const emu_xms_move& m = all[first + i];
            EXPECT_EQ(m.length, k.moves[i]) << k.length << " move " << i;
            EXPECT_EQ(m.source_handle, 0);
            EXPECT_EQ(m.dest_handle, s->xms_handle);
            EXPECT_EQ(m.dest_offset, offset) << k.length << " move " << i;
            EXPECT_EQ(m.status, 1);
            offset += m.length;
        }
        sound_release(&s);
    }
}

TEST_F(Sound, LibraryEntryIsLoadedWithExactlyItsBytes)
{
    bytes wanted = pattern(333, 77);
    write("lib.snd",
          library({{"BOOM", pattern(100, 1)}, {"ODD", wanted}, {"TAIL", pattern(50, 2)}}));
    soundlib_select("lib.snd");
    sound_rec* s = nullptr;
    sound_load(&s, "odd");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length, 333);
    bytes block = emu_xms_block(s->xms_handle);
    EXPECT_EQ(bytes(block.begin(), block.begin() + 333), wanted);
    EXPECT_EQ(block[333], 0) << "the pad byte of the odd last move is 0, not the next entry's data";
    ASSERT_EQ(emu_xms_moves().size(), 2u);
    EXPECT_EQ(emu_xms_moves()[0].length, 334u);
    sound_release(&s);

    // Deselected, the same name is a file name again.
    write("odd", pattern(7, 5));
    soundlib_deselect();
    sound_load(&s, "odd");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stored(s), pattern(7, 5));
    sound_release(&s);
}

}  // namespace
