// Compiling Python modules: the exported functions and their parameter and
// output names, revision numbers, failed compiles and the engine record.
#include "py_support.h"

#include <qzks_dates.h>

#include <cstring>
#include <vector>

// The embedded interpreter is never finalised: what it holds at exit is not
// a leak of the service.
extern "C" const char *__lsan_default_suppressions() { return "leak:libpython\n"; }

namespace {

using namespace pyt;

class PyCompile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { svc = new Service(kUtf8); }
    static void TearDownTestSuite() {
        delete svc;
        svc = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(svc->gcb(), nullptr);
        ASSERT_NE(svc->engine(), nullptr);
    }
    static Service *svc;
};
Service *PyCompile::svc = nullptr;

TEST_F(PyCompile, EngineRecordOfThisDeliverable) {
    KIVPY_EXTENSION *e = svc->engine();
    EXPECT_EQ(e->magic, QZ_MAGIC_NEVO);
    EXPECT_STREQ(e->name, kEngine);
    EXPECT_EQ(e->handle, e->handle2);
    EXPECT_NE(e->logger, nullptr);
    EXPECT_NE(e->pool, nullptr);
    uint64_t v[3] = {};
    EXPECT_EQ(e->GetReqVersion(kivpyHead(e), &v[0], &v[1], &v[2]), 0u);
    EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 511u);
    EXPECT_EQ(e->GetVersion(kivpyHead(e), &v[0], &v[1], &v[2]), 0u);
    EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 100u);
    // A UTF-8 session needs no pipelines.
    EXPECT_EQ(e->toUTF8Transcoder, nullptr);
    EXPECT_EQ(e->fromUTF8Transcoder, nullptr);
    e->ThreadInterupt(e, 0);  // no thread: nothing happens
}

TEST_F(PyCompile, SetEncodingRebuildsThePipelines) {
    KIVPY_EXTENSION *e = svc->engine();
    struct Case {
        int32_t encoding;
        bool pipelines;
    };
    // Each call first drops the pipelines of the one before.
    for (const Case &c : {Case{kLatin1, true}, Case{29, true}, Case{kUtf8, false}, Case{kLatin1, true}}) {
        SCOPED_TRACE(c.encoding);
        EXPECT_EQ(e->SetEncoding(e, c.encoding), 0u);
        EXPECT_EQ(e->sessionEncoding, c.encoding);
        EXPECT_EQ(e->toUTF8Transcoder != nullptr, c.pipelines);
        EXPECT_EQ(e->fromUTF8Transcoder != nullptr, c.pipelines);
    }
    EXPECT_EQ(e->SetEncoding(e, kUtf8), 0u);  // back to the service's own
}

const char kModule[] = R"PY(
import math
def add(a, b):
    """Output: sum"""
    return a + b
def split(x, y=2, *rest, **kw):
    """Output: q, r"""
    return divmod(x, y)
def noout():
    """Output:"""
def glued():
    """Output: a,b"""
def spaced():
    """output: a , b"""
def shouted():
    """OUTPUT: x"""
def plural():
    """Outputs: x"""
def undocumented():
    pass
def described():
    """Output: x
    the value"""
def __private():
    """Output: p"""
class Klass:
    """Output: k"""
lam = lambda: 0
sqrt = math.sqrt
value = 3
)PY";

struct Expected {
    const char *name;
    std::vector<const char *> inputs;
    std::vector<const char *> outputs;
};

TEST_F(PyCompile, DictionaryListsExportedFunctionsWithTheirNames) {
    SF_MODULE_CONTEXT *m = svc->module("dict");
    ASSERT_NE(m, nullptr);
    int32_t rev = svc->publish(m, kModule);
    ASSERT_EQ(rev, 1);
    SF_REVISION *r = sfGetRevision(m, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->dictionary.language, SF_LANG_PYTHON);
    EXPECT_STREQ(r->dictionary.moduleName, "dict");
    EXPECT_STREQ(r->source, kModule);
    EXPECT_STREQ(r->publishTag, "test");
    EXPECT_GT(r->creationDT, 0.0);
    // dir() order; the second line of a doc string is read as more names.
    const std::vector<Expected> expected = {
        {"add", {"a", "b"}, {"sum"}},
        {"described", {}, {"x", "he", "alue"}},
        {"glued", {}, {"a"}},
        {"noout", {}, {}},
        {"spaced", {}, {"a", "b"}},
        {"split", {"x", "y"}, {"q", "r"}},
    };
    ASSERT_EQ(r->dictionary.numMethods, static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const SF_METHOD &method = r->dictionary.methods[i];
        const Expected &e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(method.name, e.name);
        ASSERT_EQ(method.numInputs, static_cast<int32_t>(e.inputs.size()));
        ASSERT_EQ(method.numOutputs, static_cast<int32_t>(e.outputs.size()));
        for (size_t k = 0; k < e.inputs.size() + e.outputs.size(); ++k) {
            const SF_METHOD_ARG &a = method.args[k];
            bool input = k < e.inputs.size();
            EXPECT_STREQ(a.name, input ? e.inputs[k] : e.outputs[k - e.inputs.size()]);
            EXPECT_EQ(a.type, static_cast<uint64_t>(SF_ARGTYPE_PYDESC));
            EXPECT_EQ(a.isInput, input ? 1 : 0);
            EXPECT_EQ(a.form, 0u);
        }
    }
    EXPECT_EQ(m->lastRevision, 1);
    EXPECT_EQ(m->numRevisions, 1);
}

TEST_F(PyCompile, FailedCompilesGiveTheirNumberBackAndLogTheErrorOnce) {
    struct Case {
        const char *source;
        const char *logged;
    };
    const Case cases[] = {
        {"def f(:\n    pass\n", "SyntaxError"},
        {"raise ValueError('module body failed')\n", "ValueError: module body failed"},
        {"import no_such_module_here\n", "no_such_module_here"},
    };
    SF_MODULE_CONTEXT *m = svc->module("failing");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(svc->publish(m, "def ok():\n    '''Output: r'''\n    return 1\n"), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        LogCapture log;
        EXPECT_EQ(svc->publish(m, c.source), 0);
        EXPECT_EQ(m->lastRevision, 1);
        EXPECT_EQ(m->numRevisions, 1);
        EXPECT_EQ(m->revisions->number, 1);
        // The log names the module and the error once; the traceback is the
        // publisher's, among the compilation messages.
        std::string text = log.text();
        EXPECT_FALSE(contains(text, "Python Error Message")) << text;
        EXPECT_TRUE(contains(text, "The Python module failing could not be compiled: ")) << text;
        EXPECT_TRUE(contains(text, c.logged)) << text;
        // The publisher finds the reason among the compilation messages.
        char **messages = nullptr;
        int32_t count = 0;
        ASSERT_EQ(sfGetCompilationMessages(svc->gcb(), m, &messages, &count), 0u);
        ASSERT_EQ(count, 1);
        EXPECT_TRUE(contains(messages[0], c.logged)) << messages[0];
        sfDeleteCompilationMessages(m, messages, count);
    }
    // The number not used goes to the next publish.
    EXPECT_EQ(svc->publish(m, "x = 1\n"), 2);
    SF_REVISION *r = sfGetRevision(m, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->dictionary.numMethods, 0);
}

TEST_F(PyCompile, EachRevisionRunsItsOwnModule) {
    SF_MODULE_CONTEXT *m = svc->module("versions");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(svc->publish(m, "def ver():\n    '''Output: v'''\n    return 1\n"), 1);
    ASSERT_EQ(svc->publish(m, "def ver():\n    '''Output: v'''\n    return 2\n"), 2);
    struct Case {
        uint32_t revision;
        int64_t expected;
    };
    for (const Case &c : {Case{1, 1}, Case{2, 2}, Case{0, 2}}) {
        SCOPED_TRACE(c.revision);
        Table t(svc->gcb(), m, c.revision, "ver");
        ASSERT_NE(t.get(), nullptr);
        ASSERT_EQ(svc->execute(t), 0u);
        int64_t v = 0;
        EXPECT_EQ(sfSymGetBigInt(t, 0, &v), 0);
        EXPECT_EQ(v, c.expected);
    }
}

TEST_F(PyCompile, CollectedRevisionGivesUpItsModule) {
    // Revision 1 keeps an object alive only through its module; a probe in
    // another module watches it through a weak reference.
    SF_MODULE_CONTEXT *m = svc->module("collected");
    SF_MODULE_CONTEXT *observer = svc->module("observer");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(observer, nullptr);
    ASSERT_EQ(svc->publish(m, "import sys, weakref\n"
                              "class Kept(object):\n    pass\n"
                              "kept = Kept()\n"
                              "sys.kivpy_probe = weakref.ref(kept)\n"),
              1);
    ASSERT_EQ(svc->publish(m, "x = 2\n"), 2);
    ASSERT_EQ(svc->publish(observer, "import gc, sys\n"
                                     "def gone():\n    '''Output: g'''\n"
                                     "    gc.collect()\n    return sys.kivpy_probe() is None\n"),
              1);
    auto gone = [&] {
        Table t(svc->gcb(), observer, 0, "gone");
        EXPECT_EQ(svc->execute(t), 0u);
        unsigned char g = 9;
        EXPECT_EQ(sfSymGetBool(t, 0, &g), 0);
        return g;
    };
    EXPECT_EQ(gone(), 0);  // the older revision still holds it
    ASSERT_EQ(sfDeleteRevision(svc->gcb(), m, 1), 0u);
    sfGarbageCollection(svc->gcb(), qzzdttme() + 1e6);
    EXPECT_EQ(sfGetRevision(m, 1), nullptr);
    EXPECT_EQ(gone(), 1);
}

TEST_F(PyCompile, CollectedRevisionGivesUpTheFunctionsItsCallsRan) {
    // Revision 1's function has run, from a table that outlives the
    // revision: once it is collected, what its functions kept goes too, the
    // old table is answered, and revision 2 runs.
    SF_MODULE_CONTEXT *m = svc->module("called");
    SF_MODULE_CONTEXT *observer = svc->module("calledObserver");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(observer, nullptr);
    const char first[] = "import sys, weakref\n"
                         "class Kept(object):\n    pass\n"
                         "kept = Kept()\n"
                         "sys.kivpy_called_probe = weakref.ref(kept)\n"
                         "def f(a):\n    '''Output: r'''\n    return a + (kept is not None)\n";
    ASSERT_EQ(svc->publish(m, first), 1);
    ASSERT_EQ(svc->publish(observer, "import gc, sys\n"
                                     "def gone():\n    '''Output: g'''\n"
                                     "    gc.collect()\n    return sys.kivpy_called_probe() is None\n"),
              1);
    auto gone = [&] {
        Table t(svc->gcb(), observer, 0, "gone");
        EXPECT_EQ(svc->execute(t), 0u);
        unsigned char g = 9;
        EXPECT_EQ(sfSymGetBool(t, 0, &g), 0);
        return g;
    };
    auto run = [&](SFSym_h t, int64_t *r) {
        *r = -1;
        sfSymSetBigInt(t, 0, 40);
        QZStatus st = svc->execute(t);
        sfSymGetBigInt(t, 1, r);
        return st;
    };
    Table old(svc->gcb(), m, 1, "f");
    ASSERT_NE(old.get(), nullptr);
    int64_t r = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run(old, &r), 0u);
        EXPECT_EQ(r, 41);
    }
    ASSERT_EQ(svc->publish(m, "def f(a):\n    '''Output: r'''\n    return a + 2\n"), 2);
    EXPECT_EQ(gone(), 0);
    ASSERT_EQ(sfDeleteRevision(svc->gcb(), m, 1), 0u);
    sfGarbageCollection(svc->gcb(), qzzdttme() + 1e6);
    ASSERT_EQ(sfGetRevision(m, 1), nullptr);
    EXPECT_EQ(gone(), 1);
    EXPECT_EQ(run(old, &r), SF_E_REVISION_UNKNOWN);
    Table newest(svc->gcb(), m, 0, "f");
    ASSERT_NE(newest.get(), nullptr);
    EXPECT_EQ(run(newest, &r), 0u);
    EXPECT_EQ(r, 42);
}

TEST_F(PyCompile, CollectedRevisionGivesBackEveryBlock) {
    // A revision with a method table, publish tag and module name: once
    // collected, the global pool holds what it held before the publish.
    const char source[] = "def f(a, b):\n    '''Output: x, y'''\n    return a, b\n";
    SF_MODULE_CONTEXT *m = svc->module("blocks");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(svc->publish(m, source), 1);
    QZPool *pool = svc->gcb()->Pool;
    uint64_t before = 0, after = 0, bytes = 0;
    for (int32_t rev = 2; rev <= 3; ++rev) {
        SCOPED_TRACE(rev);
        // What earlier cases on this suite's service left to collect goes first.
        sfGarbageCollection(svc->gcb(), qzzdttme() + 1e6);
        ASSERT_EQ(pool->qzmPoolStats(pool, &before, &bytes), QZ_OK);
        ASSERT_EQ(svc->publish(m, source), rev);
        ASSERT_EQ(sfDeleteRevision(svc->gcb(), m, rev), 0u);
        sfGarbageCollection(svc->gcb(), qzzdttme() + 1e6);
        ASSERT_EQ(sfGetRevision(m, rev), nullptr);
        ASSERT_EQ(pool->qzmPoolStats(pool, &after, &bytes), QZ_OK);
        EXPECT_EQ(after, before);
    }
}

TEST_F(PyCompile, InterpreterModuleTableFollowsTheRevisions) {
    // Another module imports "shared" by name when it runs: it finds the
    // newest good revision after a failed publish, and no module once the
    // only revision is collected (which then gives up what it kept).
    SF_MODULE_CONTEXT *shared = svc->module("shared");
    SF_MODULE_CONTEXT *reader = svc->module("reader");
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(svc->publish(shared, "import sys, weakref\n"
                                   "class Kept(object):\n    pass\n"
                                   "kept = Kept()\n"
                                   "sys.kivpy_shared_probe = weakref.ref(kept)\n"
                                   "value = 7\n"),
              1);
    ASSERT_EQ(svc->publish(reader, "import gc, sys\n"
                                   "def read():\n    '''Output: v'''\n"
                                   "    try:\n        import shared\n    except ImportError:\n        return -1\n"
                                   "    return shared.value\n"
                                   "def gone():\n    '''Output: g'''\n"
                                   "    gc.collect()\n    return sys.kivpy_shared_probe() is None\n"),
              1);
    auto read = [&] {
        Table t(svc->gcb(), reader, 0, "read");
        EXPECT_EQ(svc->execute(t), 0u);
        int64_t v = 0;
        EXPECT_EQ(sfSymGetBigInt(t, 0, &v), 0);
        return v;
    };
    auto gone = [&] {
        Table t(svc->gcb(), reader, 0, "gone");
        EXPECT_EQ(svc->execute(t), 0u);
        unsigned char g = 9;
        EXPECT_EQ(sfSymGetBool(t, 0, &g), 0);
        return g;
    };
    EXPECT_EQ(read(), 7);
    EXPECT_EQ(svc->publish(shared, "value = 8\nraise ValueError('not this one')\n"), 0);
    EXPECT_EQ(read(), 7);
    EXPECT_EQ(gone(), 0);
    ASSERT_EQ(sfDeleteRevision(svc->gcb(), shared, 1), 0u);
    sfGarbageCollection(svc->gcb(), qzzdttme() + 1e6);
    ASSERT_EQ(sfGetRevision(shared, 1), nullptr);
    EXPECT_EQ(read(), -1);
    EXPECT_EQ(gone(), 1);
}

TEST(PyEngineTypes, EntryAndHeadOperationsAnswerThroughTheLoadersTypes) {
    // The loader calls the entry as a QZExtensionEntry and the head's
    // operations through the kernel's extension head; under clang's
    // function sanitizer a call through any other type stops here.
#if KIVPY_TEST_PY == 3
    QZExtensionEntry entry = &qzkivpy3;
#else
    QZExtensionEntry entry = &qzkivpy2;
#endif
    QZExtension *head = entry(kernel(), nullptr);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->magic, QZ_MAGIC_NEVO);
    EXPECT_STREQ(head->name, kEngine);
    uint64_t v[3] = {};
    EXPECT_EQ(head->GetReqVersion(head, &v[0], &v[1], &v[2]), 0u);
    EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 511u);
    EXPECT_EQ(head->GetVersion(head, &v[0], &v[1], &v[2]), 0u);
    EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 100u);
    EXPECT_EQ(head->Destroy(head), 0u);
}

TEST(PyVersion, RecordIsCopiedWhole) {
    unsigned char buffer[216];
    std::memset(buffer, 0xAB, sizeof buffer);
    qzvercn1(buffer);
    const char *const *words = reinterpret_cast<const char *const *>(buffer);
    EXPECT_STREQ(words[9], "version");
    EXPECT_STREQ(words[10], "::");
    EXPECT_EQ(std::strlen(words[12]), 65u);
    EXPECT_EQ(std::strncmp(words[12], "ZOR_VERSION_HOTFIX_NUMBER=", 26), 0);
    EXPECT_EQ(std::strlen(words[14]), 65u);
    EXPECT_EQ(std::strlen(words[16]), 28u);
    for (int i = 17; i < 26; ++i) EXPECT_EQ(words[i], nullptr);
    EXPECT_EQ(buffer[208], 0xAB);  // nothing past the record
}

}  // namespace
