// Text streams into NCHAR, CHAR and BINARY descriptors: chunks appended with
// transcoding and split characters, fresh targets, full targets, failed
// chunks, the transcode-error modes and the padding at the close.
#include "vx4values.h"

#include <qzed_stream.h>

#include <cstring>
#include <string>

namespace {

// The full, untranscodable and earlier-failure codes are met both as statuses and in the reported
// list, while the warning is met only in the list, beside a status of zero.
constexpr uint32_t kFull = 0x817FF1A4u;
constexpr uint32_t kWarning = 0x817FF1A5u;
constexpr uint32_t kUntranscodable = 0x817FF382u;
constexpr uint32_t kEarlierFailed = 0x817FF409u;

// Selects the family of functions and the descriptor: Wide works on `wide`, while Bytes and Binary
// share `bytes`.
enum class Kind { Wide, Bytes, Binary };

// Runs one stream at a time against a descriptor of the chosen kind. target() must come first,
// since it prepares both the descriptor and `state`; offer() or drain() then append, and close()
// finishes. The same kind has to be passed throughout, because nothing here remembers which one
// target() opened.
class Vx4Stream : public ::testing::Test {
public:
    Vx4Program program;
    // Built from `program`, so it must stay declared after it.
    CachedRoot root{program};
    Reported reported;
    QZEDSC_STRING wide{};
    QZEDSC_CHARSTRING bytes{};
    // Fixed targets point straight into these two strings, so neither may be resized while such a
    // descriptor is in use.
    std::u32string wideBuffer;
    std::string byteBuffer;
    // Starts at non-zero words, so a stream cannot work merely because its state happened to be
    // zeroed; later streams meet whatever the last one left.
    uint64_t state[2] = {7, 7};

    void SetUp() override {
        // A fatal failure here keeps the test body from running without a cache.
        ASSERT_NE(root.cache, nullptr);
        reported.listen(program.env);
    }
    void TearDown() override {
        qzed_freestr(&wide, 1);
        qzed_cfreestr(&bytes, 1);
    }
    QZEDS *env() { return &program.env; }
    QZEDSC_EXEC *block() { return &root.block; }

    // A fresh target: varying up to maxlen, or fixed of `fixed` units.
    void target(Kind k, int64_t fixed, int64_t maxlen = 100, uint32_t cei = QZ_CEI_LATIN1) {
        // Both descriptors go, since the last case may have been of the other kind, and they go
        // before the buffers are reassigned, which may move storage a fixed descriptor still
        // points to.
        qzed_freestr(&wide, 0);
        qzed_cfreestr(&bytes, 0);
        if (k == Kind::Wide) {
            // Question marks make a unit that was never written or padded visible in the result.
            wideBuffer.assign(static_cast<size_t>(fixed), U'?');
            // A fixed target gets the test's buffer, no pool and a maximum equal to its length, so
            // `maxlen` is ignored; a varying one gets the pool and no buffer.
            qzed_strinit(env(), block(), QZ_CEI_QZCHAR, fixed > 0 ? nullptr : env()->pool,
                         fixed > 0 ? &wideBuffer[0] : nullptr, 0, fixed > 0 ? fixed : maxlen, fixed, &wide);
        } else {
            byteBuffer.assign(static_cast<size_t>(fixed), '?');
            QZPool *pool = fixed > 0 ? nullptr : env()->pool;
            char *s = fixed > 0 ? &byteBuffer[0] : nullptr;
            int64_t max = fixed > 0 ? fixed : maxlen;
            if (k == Kind::Binary) qzed_bstrinit(env(), block(), pool, s, 0, max, fixed, &bytes);
            else qzed_cstrinit(env(), block(), cei, pool, s, 0, max, fixed, &bytes);
        }
        (k == Kind::Wide ? qzed_initstreamtostr : k == Kind::Bytes ? qzed_initstreamtocstr : qzed_initstreamtobstr)(
            block(), env(), state);
    }
    // Makes a single call and hands back its status; `consumed` may be less than the chunk even on
    // success. `encoding` is that of the chunk, not of the target, and BINARY takes neither it nor
    // the state.
    uint32_t offer(Kind k, const std::string &chunk, uint64_t *consumed, int32_t encoding = QZ_CEI_UTF8) {
        switch (k) {
        case Kind::Wide:
            return qzed_streamtostr(block(), env(), chunk.data(), chunk.size(), consumed, encoding, state, &wide);
        case Kind::Bytes:
            return qzed_streamtocstr(block(), env(), chunk.data(), chunk.size(), consumed, encoding, state, &bytes);
        default: return qzed_streamtobstr(block(), env(), chunk.data(), chunk.size(), consumed, &bytes);
        }
    }
    void close(Kind k) {
        if (k == Kind::Wide) qzed_termstreamtostr(block(), env(), &wide);
        else if (k == Kind::Bytes) qzed_termstreamtocstr(block(), env(), &bytes);
        else qzed_termstreamtobstr(block(), env(), &bytes);
    }
    // Offers each chunk, and what was not taken again, as a caller does;
    // answers the first non-zero status. A chunk that never gets taken
    // would loop for ever: the offers are bounded and counted as a failure.
    uint32_t drain(Kind k, const std::vector<std::string> &chunks, int32_t encoding = QZ_CEI_UTF8) {
        for (const std::string &c : chunks) {
            size_t at = 0;
            for (int offers = 0; at < c.size(); ++offers) {
                // A call that succeeds but consumes nothing leaves `at` where it was, so without
                // this bound the loop would not end. The zero returned looks like success, but the
                // test is already marked as failed.
                if (offers == 50) {
                    ADD_FAILURE() << "a chunk is never taken";
                    return 0;
                }
                // Starts at a value no chunk here yields, so the check below proves that a failing
                // call itself writes zero.
                uint64_t consumed = 99;
                uint32_t st = offer(k, c.substr(at), &consumed, encoding);
                if (st != 0) {
                    EXPECT_EQ(consumed, 0u);
                    return st;
                }
                // If four bytes of "abcdef" are taken, the next round offers "ef". An empty chunk
                // makes no call.
                at += static_cast<size_t>(consumed);
            }
        }
        return 0;
    }
    // The value as bytes (QZChar as their low byte), "null" for null.
    std::string value(Kind k) const {
        // A negative length means null; zero is an empty value and gives an empty string.
        if (k != Kind::Wide) return bytes.curlen < 0 ? "null" : bytesOf(bytes);
        if (wide.curlen < 0) return "null";
        std::string s;
        for (int64_t i = 0; i < wide.curlen; ++i) s += static_cast<char>(wide.s[i]);
        return s;
    }
};

TEST_F(Vx4Stream, FreshTargetsOfEveryKindReceiveAStream) {
    struct Case {
        const char *name;
        Kind kind;
        int64_t fixed;
        uint32_t cei;  // of a CHAR target
        const char *expected;
    } cases[] = {
        {"varying NCHAR", Kind::Wide, 0, 0, "abcd"},
        {"fixed NCHAR", Kind::Wide, 6, 0, "abcd  "},
        {"varying CHAR, transcoded", Kind::Bytes, 0, QZ_CEI_EBCDIC37, "\x81\x82\x83\x84"},
        {"fixed CHAR, transcoded", Kind::Bytes, 6, QZ_CEI_EBCDIC37, "\x81\x82\x83\x84\x40\x40"},
        {"varying CHAR, same encoding", Kind::Bytes, 0, QZ_CEI_UTF8, "abcd"},
        {"fixed CHAR, same encoding", Kind::Bytes, 5, QZ_CEI_UTF8, "abcd "},
        {"varying BINARY", Kind::Binary, 0, 0, "abcd"},
        {"fixed BINARY", Kind::Binary, 6, 0, "abcd"},  // padded with NULs, checked below
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        target(c.kind, c.fixed, 100, c.cei);
        // Two chunks, so the second must be appended to the first rather than replace it.
        EXPECT_EQ(drain(c.kind, {"ab", "cd"}), 0u);
        close(c.kind);
        // The table's C strings end at the first NUL, so the six bytes of the padded BINARY value
        // are spelled out with their length.
        std::string expected = c.kind == Kind::Binary && c.fixed > 0 ? std::string("abcd\0\0", 6) : c.expected;
        EXPECT_EQ(value(c.kind), expected);
        // The streaming flag must not outlive the close.
        EXPECT_EQ((c.kind == Kind::Wide ? wide.flags : bytes.flags) & QZED_DF_STREAMING, 0u);
        qzed_freestr(&wide, 0);
        qzed_cfreestr(&bytes, 0);
    }
    EXPECT_TRUE(reported.codes.empty());
}

TEST_F(Vx4Stream, CharactersSplitAcrossChunksArriveWhole) {
    const std::vector<std::string> chunks = {"a\xC3", "\xA9", "b\xE2\x82", "\xAC"};  // a é b €
    target(Kind::Wide, 0);
    uint64_t consumed = 0;
    EXPECT_EQ(offer(Kind::Wide, chunks[0], &consumed), 0u);
    EXPECT_EQ(consumed, 2u);  // the half character is kept in the state
    EXPECT_EQ(drain(Kind::Wide, {chunks[1], chunks[2], chunks[3]}), 0u);
    EXPECT_EQ(charsOf(wide), std::u32string(U"a\u00E9b\u20AC"));
    // The same split chunks now go into UTF-16BE, so the joined characters must also be
    // transcoded: C3 A9 becomes 00 E9, and E2 82 AC becomes 20 AC.
    target(Kind::Bytes, 0, 100, QZ_CEI_UTF16BE);
    EXPECT_EQ(drain(Kind::Bytes, chunks), 0u);
    EXPECT_EQ(bytesOf(bytes), std::string("\0a\0\xE9\0b\x20\xAC", 8));
    EXPECT_TRUE(reported.codes.empty());
}

TEST_F(Vx4Stream, AFullTargetTakesWhatFitsThenSaysSo) {
    struct Case {
        const char *name;
        Kind kind;
        int64_t fixed, maxlen;
        uint32_t cei;
        const char *kept;
    } cases[] = {
        {"fixed BINARY", Kind::Binary, 4, 0, 0, "abcd"},
        {"varying CHAR, same encoding", Kind::Bytes, 0, 4, QZ_CEI_UTF8, "abcd"},
        {"varying CHAR, transcoded", Kind::Bytes, 0, 3, QZ_CEI_LATIN1, "abc"},
        {"fixed NCHAR", Kind::Wide, 3, 0, 0, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        target(c.kind, c.fixed, c.maxlen, c.cei);
        reported.codes.clear();
        uint64_t consumed = 0;
        // Taking only part of a chunk is a success and reports nothing; only the next offer, for
        // which there is no room, answers kFull.
        EXPECT_EQ(offer(c.kind, "abcdef", &consumed), 0u);
        // The text is ASCII, so one byte consumed is one unit stored, in NCHAR too.
        EXPECT_EQ(consumed, std::strlen(c.kept));
        // The rest is offered again: nothing fits, and the caller hears it.
        EXPECT_EQ(drain(c.kind, {"ef"}), kFull);
        // Unlike a chunk that fails to decode, a full target keeps what it already holds.
        EXPECT_EQ(value(c.kind), c.kept);
        EXPECT_EQ(reported.codes, std::vector<uint32_t>{kFull});
        qzed_freestr(&wide, 0);
        qzed_cfreestr(&bytes, 0);
    }
    // Bytes kept as they come are cut between characters, never inside one.
    struct Cut {
        // Chunk and target share the encoding here, and `maxlen` counts bytes. In the UTF-8 case
        // three bytes would fit, but the third is only the first half of a character, so two are
        // kept. In the UTF-16BE case three bytes remain after the first character, too few for a
        // surrogate pair of four.
        uint32_t cei;
        int64_t maxlen;
        std::string chunk;
        uint64_t kept;
    } cuts[] = {
        {QZ_CEI_UTF8, 3, "ab\xC3\xA9", 2},
        {QZ_CEI_UTF16LE, 5, std::string("a\0b\0c\0", 6), 4},
        {QZ_CEI_UTF16BE, 5, std::string("\0a\xD8\x3D\xDE\x00", 6), 2},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(testing::Message() << "encoding " << c.cei);
        target(Kind::Bytes, 0, c.maxlen, c.cei);
        uint64_t consumed = 0;
        EXPECT_EQ(offer(Kind::Bytes, c.chunk, &consumed, static_cast<int32_t>(c.cei)), 0u);
        EXPECT_EQ(consumed, c.kept);
        EXPECT_EQ(bytes.curlen, static_cast<int64_t>(c.kept));
        // The rest begins with a whole character larger than the room left, so nothing can be
        // taken.
        EXPECT_EQ(offer(Kind::Bytes, c.chunk.substr(c.kept), &consumed, static_cast<int32_t>(c.cei)), kFull);
    }
}

TEST_F(Vx4Stream, AFailedChunkEndsTheStreamUntilANewOneOpens) {
    for (Kind k : {Kind::Wide, Kind::Bytes}) {
        SCOPED_TRACE(k == Kind::Wide ? "NCHAR" : "CHAR");
        target(k, 0);
        reported.codes.clear();
        uint64_t consumed = 99;
        EXPECT_EQ(offer(k, "ab", &consumed), 0u);
        // Malformed bytes: the chunk fails with the kernel's status, the target is null.
        EXPECT_EQ(offer(k, "\xFF", &consumed), QZ_NLS_INVALID_INPUT);
        // The "ab" accepted before is lost as well: the whole value becomes null.
        EXPECT_EQ(value(k), "null");
        consumed = 99;
        // Valid text is refused too, and consumes nothing, once a chunk of the stream has failed.
        EXPECT_EQ(offer(k, "cd", &consumed), kEarlierFailed);
        EXPECT_EQ(consumed, 0u);
        EXPECT_EQ(value(k), "null");
        // The malformed chunk returns the kernel's status but reports kUntranscodable, so the
        // returned and the reported code differ for that call.
        EXPECT_EQ(reported.codes, (std::vector<uint32_t>{kUntranscodable, kEarlierFailed}));
        // An encoding the kernel cannot estimate fails the same way.
        target(k, 0);
        EXPECT_EQ(offer(k, "ab", &consumed, 100), kUntranscodable);
        EXPECT_EQ(value(k), "null");
        // A new stream starts afresh.
        target(k, 0);
        EXPECT_EQ(drain(k, {"ok"}), 0u);
        close(k);
        EXPECT_EQ(value(k), "ok");
        qzed_freestr(&wide, 0);
        qzed_cfreestr(&bytes, 0);
    }
}

TEST_F(Vx4Stream, ClosingPadsFixedTargetsByTheNullRule) {
    struct Case {
        Kind kind;
        bool sqlNull;
        std::string expected;
    } cases[] = {
        {Kind::Bytes, false, "    "},
        {Kind::Bytes, true, "null"},
        {Kind::Wide, false, "    "},
        {Kind::Binary, false, std::string(4, '\0')},
        {Kind::Binary, true, "null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << (c.sqlNull ? " sql-null" : ""));
        // The mode lives in the environment that later calls share, so it is put back to zero
        // after the loop.
        program.env.modes[0] = c.sqlNull ? 1 : 0;
        target(c.kind, 4);
        // The null is set by hand, without any chunk. Outside SQL-null mode the close turns it
        // into four pad units; in that mode it stays null.
        if (c.kind == Kind::Wide) wide.curlen = -1;
        else bytes.curlen = -1;  // received nothing, null
        close(c.kind);
        EXPECT_EQ(value(c.kind), c.expected);
    }
    program.env.modes[0] = 0;
    // A varying target is left as the stream made it.
    target(Kind::Bytes, 0);
    EXPECT_EQ(drain(Kind::Bytes, {"xy"}), 0u);
    close(Kind::Bytes);
    EXPECT_EQ(bytes.curlen, 2);
}

TEST_F(Vx4Stream, UntranscodableCharactersFollowTheTranscodeErrorMode) {
    // The literal is in two pieces because b is a hexadecimal digit and would otherwise be read as
    // part of the escape before it.
    const std::string chunk = "a\xE4\xB8\xAD" "b";  // a CJK character Latin-1 cannot hold
    struct Case {
        uint32_t mode;
        bool isQuiet;
        std::vector<uint32_t> codes;
    } cases[] = {{2, false, {}}, {1, false, {kWarning}}, {1, true, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.isQuiet ? " quiet" : ""));
        program.env.transcodeErrorMode = c.mode;
        root.block.flags = c.isQuiet ? QZED_XF_QUIET : 0;
        reported.codes.clear();
        target(Kind::Bytes, 0);
        EXPECT_EQ(drain(Kind::Bytes, {chunk}), 0u);
        // The three bytes of the CJK character count as one substituted character between a and b.
        EXPECT_EQ(bytes.curlen, 3);
        EXPECT_EQ(reported.codes, c.codes);
        qzed_cfreestr(&bytes, 0);
    }
    root.block.flags = 0;
    // Any other mode is fatal: the call leaves through the root, the target null.
    program.env.transcodeErrorMode = 0;
    target(Kind::Bytes, 0);
    // The callback is a plain function pointer and cannot capture, so what it needs travels
    // through its void pointer.
    struct Run {
        Vx4Stream *self;
        std::string chunk;
    } run{this, chunk};
    onKernelThread([&] {
        root.own();
        uint32_t st = vx4Run(
            &root.block,
            [](void *p) {
                auto *r = static_cast<Run *>(p);
                uint64_t consumed = 0;
                r->self->offer(Kind::Bytes, r->chunk, &consumed);
                // Reached only if the call comes back; the expected way out ends in vx4Run, which
                // returns the status. Nothing in this frame has a destructor that would be
                // skipped.
                ADD_FAILURE() << "the chunk returned";
            },
            &run);
        EXPECT_EQ(st, kUntranscodable);
    });
    EXPECT_EQ(bytes.curlen, -1);
}

}  // namespace
