// Virtual journals: journal-shaped objects whose operations go to a backing
// journal and/or to the owner's callbacks.
//
// The lock is taken and released by hand rather than by a guard object: a
// callback may run code that a kernel recovery block jumps out of.
#include <qzks_jnl.h>
#include <qzks_kernel.h>

#include <cstring>

namespace {

// The object is allocated zeroed, so a null backing, a null lock and cleared flags are the
// starting state. vjnl_Create, getBacking and vjnlRegisterJnlP move it on from there.
struct VJnl {
    QZJnl head;  // first: the object is passed as QZJnl*
    // Kept as a pointer and read again on each call, so the owner's table must stay valid until
    // Destroy has returned.
    VJnlCallbacks *callbacks;
    QZJnlParms parms;  // the caller's, with attribute bit 0 set once we lock
    QZJnl *backing;
    QZPool *pool;
    // Null when the caller's attributes already had bit 0 set; operations then run unserialised.
    QZLock *lock;
    uint8_t ownsPool;      // the pool is "VJnl Pool", made for this journal
    uint8_t makesBacking;  // may make a backing journal of its own
    uint8_t noBacking;     // never a backing journal
    uint8_t backingOwned;  // the present backing journal was made here
    // Must still be valid when a lazy backing journal is first needed, which can be long after
    // creation.
    QZHandle *handle;      // makes the backing journal later
};

const QZChar kPoolName[] = U"VJnl Pool";
const QZChar kLockName[] = U"VJnl Lock";
const QZChar kBackingName[] = U"VJnl Backing Journal";

// Valid because head sits at offset 0; vjnl_Create hands out &v->head, and this undoes it.
VJnl *asV(QZJnl *j) { return reinterpret_cast<VJnl *>(j); }

// Without a lock this succeeds at once, so callers need no separate path for unserialised
// journals.
QZStatus lockOn(VJnl *v) { return v->lock != nullptr ? v->lock->qzLockAcquire(v->lock, 1, 1) : QZ_OK; }
void unlockOn(VJnl *v) {
    if (v->lock != nullptr) v->lock->qzLockRelease(v->lock);
}

// Passes our own copy of the parameters, in which bit 0 is set by now. NULL covers both a handle
// that cannot create journals and a failed creation.
QZJnl *makeBacking(VJnl *v) {
    if (v->handle == nullptr || v->handle->qzJnlCreate == nullptr) return nullptr;
    return v->handle->qzJnlCreate(v->handle, &v->parms, 0, kBackingName);
}

// The backing journal, made now when the journal makes its own. With
// noBacking the answer is 0 and *out NULL. Called under the lock.
QZStatus getBacking(VJnl *v, QZJnl **out) {
    *out = v->backing;
    // A present backing journal wins over noBacking: one given through vjnlRegisterJnlP is used
    // even by a journal created without backing. QZ_OK with a null *out therefore means "none, and
    // none wanted", which the plain forms turn into an error and the X forms accept.
    if (v->backing != nullptr || v->noBacking) return QZ_OK;
    // Nothing has been registered yet and this journal may not make its own, so operations fail
    // until vjnlRegisterJnlP supplies one.
    if (!v->makesBacking) return QZ_E_NOT_AVAILABLE;
    QZJnl *j = makeBacking(v);
    if (j == nullptr) return QZ_E_NOMEM;
    // The owner is told before the journal is stored. A refusal destroys the new journal and
    // leaves backing null, so the next operation tries again from the start.
    if (v->callbacks->registerJnl != nullptr) {
        QZStatus st = v->callbacks->registerJnl(v->callbacks, j);
        if (st != QZ_OK) {
            j->Destroy(j);
            return st;
        }
    }
    v->backing = j;
    v->backingOwned = 1;
    *out = j;
    return QZ_OK;
}

// Plain forms: the backing journal only.
#define VJNL_PLAIN_PROLOGUE(jp)                                \
    if ((jp) == nullptr) return QZ_E_INVALID;                  \
    VJnl *v = asV(jp);                                         \
    QZStatus st = lockOn(v);                                   \
    if (st != QZ_OK) return st;                                \
    QZJnl *b = nullptr;                                        \
    st = getBacking(v, &b);                                    \
    if (st == QZ_OK && b == nullptr) st = QZ_E_NOT_AVAILABLE;

QZStatus vjnlFlush(QZJnl *jp) {
    // The prologue returns early only while the lock is not held. Later failures stay in st, so
    // control still reaches the single unlockOn below; keep it that way when adding steps.
    VJNL_PLAIN_PROLOGUE(jp)
    if (st == QZ_OK) st = b->Flush != nullptr ? b->Flush(b) : QZ_E_UNSUPPORTED;
    unlockOn(v);
    return st;
}

QZStatus vjnlMessageToBuf(QZJnl *jp, const QZChar *format, int64_t formatLength, QZChar *buffer, uint64_t capacity,
                          uint64_t *lengthOut, va_list args) {
    VJNL_PLAIN_PROLOGUE(jp)
    if (st == QZ_OK) {
        // The argument list has one consumer here, so it is passed on without a copy.
        st = b->MessageToBuf != nullptr ? b->MessageToBuf(b, format, formatLength, buffer, capacity, lengthOut, args)
                                        : QZ_E_UNSUPPORTED;
    }
    unlockOn(v);
    return st;
}

QZStatus vjnlMessageToJnl(QZJnl *jp, uint32_t severity, const QZChar *format, int64_t formatLength, va_list args) {
    VJNL_PLAIN_PROLOGUE(jp)
    if (st == QZ_OK) {
        st = b->MessageToJnl != nullptr ? b->MessageToJnl(b, severity, format, formatLength, args) : QZ_E_UNSUPPORTED;
    }
    unlockOn(v);
    return st;
}

QZStatus vjnlStatusToBuf(QZJnl *jp, int64_t status, QZChar *buffer, uint64_t capacity, uint64_t *lengthOut,
                         va_list args) {
    VJNL_PLAIN_PROLOGUE(jp)
    if (st == QZ_OK) {
        st = b->StatusToBuf != nullptr ? b->StatusToBuf(b, status, buffer, capacity, lengthOut, args)
                                       : QZ_E_UNSUPPORTED;
    }
    unlockOn(v);
    return st;
}

QZStatus vjnlStatusToJnl(QZJnl *jp, uint32_t severity, int64_t status, va_list args) {
    VJNL_PLAIN_PROLOGUE(jp)
    if (st == QZ_OK) st = b->StatusToJnl != nullptr ? b->StatusToJnl(b, severity, status, args) : QZ_E_UNSUPPORTED;
    unlockOn(v);
    return st;
}

QZStatus vjnlConcat(QZJnl *jp, QZJnl *other, uint8_t flag) {
    VJNL_PLAIN_PROLOGUE(jp)
    if (st == QZ_OK) st = b->Concat != nullptr ? b->Concat(b, other, flag) : QZ_E_UNSUPPORTED;
    unlockOn(v);
    return st;
}

QZStatus vjnlTee(QZJnl *jp, QZJnl *other, uint64_t word) {
    VJNL_PLAIN_PROLOGUE(jp)
    if (st == QZ_OK) st = b->Tee != nullptr ? b->Tee(b, other, word) : QZ_E_UNSUPPORTED;
    unlockOn(v);
    return st;
}

// The unnamed argument is dropped and the backing journal receives 0 in its place. The parameter
// is called bb because the prologue declares a local b.
QZStatus vjnlConfig(QZJnl *jp, uint32_t code, uint64_t value, void *object, uint64_t, uint32_t a, uint32_t bb,
                    uint8_t c, uint64_t d) {
    VJNL_PLAIN_PROLOGUE(jp)
    if (st == QZ_OK) st = b->Config != nullptr ? b->Config(b, code, value, object, 0, a, bb, c, d) : QZ_E_UNSUPPORTED;
    unlockOn(v);
    return st;
}

#undef VJNL_PLAIN_PROLOGUE

// There is no status to return, so a failed lock, a missing backing journal and a missing HasData
// entry all read as 0. Asking can itself create a lazy backing journal.
uint8_t vjnlHasData(QZJnl *jp) {
    if (jp == nullptr) return 0;
    VJnl *v = asV(jp);
    if (lockOn(v) != QZ_OK) return 0;
    QZJnl *b = nullptr;
    uint8_t r = 0;
    if (getBacking(v, &b) == QZ_OK && b != nullptr && b->HasData != nullptr) r = b->HasData(b) != 0 ? 1 : 0;
    unlockOn(v);
    return r;
}

// X forms: the backing journal first, when there is (or may be made) one; a
// failure there keeps the callback from seeing the call.
#define VJNL_X_PROLOGUE(jp)                   \
    if ((jp) == nullptr) return QZ_E_INVALID; \
    VJnl *v = asV(jp);                        \
    VJnlCallbacks *cb = v->callbacks;         \
    QZStatus st = lockOn(v);                  \
    if (st != QZ_OK) return st;               \
    QZJnl *b = nullptr;                       \
    st = getBacking(v, &b);

QZStatus vjnlFlushX(QZJnl *jp) {
    VJNL_X_PROLOGUE(jp)
    if (st == QZ_OK && b != nullptr) st = b->Flush != nullptr ? b->Flush(b) : QZ_E_UNSUPPORTED;
    // The callback pointer is not tested because vjnl_Create installs this form only when it was
    // set; the owner must not clear it later. It runs with our lock held. If the journal still
    // waits for a registered backing, st is QZ_E_NOT_AVAILABLE and the callback is skipped.
    if (st == QZ_OK) st = cb->flush(cb);
    unlockOn(v);
    return st;
}

QZStatus vjnlMessageToJnlX(QZJnl *jp, uint32_t severity, const QZChar *format, int64_t formatLength, va_list args) {
    VJNL_X_PROLOGUE(jp)
    if (st == QZ_OK && b != nullptr) {
        if (b->MessageToJnl == nullptr) {
            st = QZ_E_UNSUPPORTED;
        } else {
            // The backing journal may consume the list it is given, after which the list cannot be
            // read again. It gets the copy, and the callback below gets the untouched original.
            va_list copy;
            va_copy(copy, args);
            st = b->MessageToJnl(b, severity, format, formatLength, copy);
            va_end(copy);
        }
    }
    if (st == QZ_OK) st = cb->messageToJnl(cb, severity, format, formatLength, args);
    unlockOn(v);
    return st;
}

QZStatus vjnlStatusToJnlX(QZJnl *jp, uint32_t severity, int64_t status, va_list args) {
    VJNL_X_PROLOGUE(jp)
    if (st == QZ_OK && b != nullptr) {
        if (b->StatusToJnl == nullptr) {
            st = QZ_E_UNSUPPORTED;
        } else {
            // Two consumers again, so the backing journal works on a copy.
            va_list copy;
            va_copy(copy, args);
            st = b->StatusToJnl(b, severity, status, copy);
            va_end(copy);
        }
    }
    // The backing journal saw the full 64-bit status, while the callback gets the low 32 bits:
    // 0x100000002 arrives as 2.
    if (st == QZ_OK) st = cb->statusToJnl(cb, severity, static_cast<int32_t>(status), args);
    unlockOn(v);
    return st;
}

QZStatus vjnlConcatX(QZJnl *jp, QZJnl *other, uint8_t flag) {
    VJNL_X_PROLOGUE(jp)
    if (st == QZ_OK && b != nullptr) st = b->Concat != nullptr ? b->Concat(b, other, flag) : QZ_E_UNSUPPORTED;
    if (st == QZ_OK) st = cb->concat(cb, other, flag);
    unlockOn(v);
    return st;
}

QZStatus vjnlConfigX(QZJnl *jp, uint32_t code, uint64_t value, void *object, uint64_t, uint32_t a, uint32_t bb,
                     uint8_t c, uint64_t d) {
    VJNL_X_PROLOGUE(jp)
    if (st == QZ_OK && b != nullptr) {
        st = b->Config != nullptr ? b->Config(b, code, value, object, 0, a, bb, c, d) : QZ_E_UNSUPPORTED;
    }
    // The callback's signature has no slot for the ignored argument, so it takes one value fewer
    // than the backing journal's Config.
    if (st == QZ_OK) st = cb->config(cb, code, value, object, a, bb, c, d);
    unlockOn(v);
    return st;
}

#undef VJNL_X_PROLOGUE

uint8_t vjnlHasDataX(QZJnl *jp) {
    if (jp == nullptr) return 0;
    VJnl *v = asV(jp);
    if (lockOn(v) != QZ_OK) return 0;
    QZJnl *b = nullptr;
    uint8_t r = 0;
    if (getBacking(v, &b) == QZ_OK) {
        // Data in the backing journal settles the answer, and the callback is asked only when
        // there is none to be found there. If getBacking fails, the answer is 0 without asking the
        // callback.
        if (b != nullptr && b->HasData != nullptr && b->HasData(b) != 0) {
            r = 1;
        } else {
            r = v->callbacks->hasData(v->callbacks) != 0 ? 1 : 0;
        }
    }
    unlockOn(v);
    return r;
}

// Replaces the backing journal by the caller's (NULL: none). The register
// callback hears of the change first and may refuse it. A journal registered
// here stays the caller's; a backing journal this journal made itself is
// destroyed once it is no longer in use, so it neither leaks nor outlives us.
QZStatus vjnlRegisterJnlP(QZJnl *jp, QZJnl *journal) {
    if (jp == nullptr) return QZ_E_INVALID;
    VJnl *v = asV(jp);
    VJnlCallbacks *cb = v->callbacks;
    // Without a register callback the backing journal cannot be exchanged, and the one in place
    // stays.
    if (cb->registerJnl == nullptr) return QZ_E_NOT_AVAILABLE;
    QZStatus st = lockOn(v);
    if (st != QZ_OK) return st;
    QZJnl *old = v->backing;
    // Going from one journal to a different one takes two calls: the callback first hears NULL,
    // then the new journal. If it refuses the first, nothing has changed. Setting the first
    // journal, clearing it, or registering the same one again takes only the call below.
    if (journal != nullptr && old != nullptr && journal != old) {
        st = cb->registerJnl(cb, nullptr);
        if (st != QZ_OK) {
            unlockOn(v);
            return st;
        }
        v->backing = nullptr;
    }
    st = cb->registerJnl(cb, journal);
    // A refusal here leaves no backing journal at all, not the old one. A journal that makes its
    // own will create a fresh one at the next operation.
    v->backing = st == QZ_OK ? journal : nullptr;
    // With a self-made A replaced by B, backing is already B here, so A is destroyed and the
    // ownership flag cleared. Registering A again leaves old equal to backing, and A stays owned.
    if (old != nullptr && old != v->backing) {
        if (v->backingOwned) old->Destroy(old);
        v->backingOwned = 0;
    }
    unlockOn(v);
    return st;
}

// Releases the object; reads nothing of it afterwards.
void freeObject(VJnl *v) {
    // Read out first, because destroying an owned pool takes the object with it. The lock must be
    // destroyed before this runs, since its pointer lives in the object.
    QZPool *pool = v->pool;
    if (v->ownsPool) {
        pool->qzmPoolDestroy(pool);
    } else {
        pool->qzmRelease(pool, v);
    }
}

// Takes no lock, as the lock itself is destroyed here: no other operation may be running or start
// later. The owner hears NULL while the backing journal still exists, and its answer is ignored
// because destruction goes ahead regardless.
QZStatus vjnlDestroy(QZJnl *jp) {
    if (jp == nullptr) return QZ_E_INVALID;
    VJnl *v = asV(jp);
    if (v->backing != nullptr) {
        if (v->callbacks->registerJnl != nullptr) v->callbacks->registerJnl(v->callbacks, nullptr);
        if (v->backingOwned) v->backing->Destroy(v->backing);
        v->backing = nullptr;
    }
    if (v->lock != nullptr) v->lock->qzLockDestroy(v->lock);
    freeObject(v);
    return QZ_OK;
}

void report(QZJnl *errorJournal, QZStatus status) {
    if (errorJournal != nullptr) qzlStatusToJnl(errorJournal, QZ_SEV_ERROR, static_cast<int32_t>(status));
}

}  // namespace

extern "C" {

// Returns NULL on failure, after undoing what was built so far. The form of each operation is
// fixed here from the callbacks present now, so filling in a callback later does not bring it into
// use.
__attribute__((visibility("default"))) QZJnl *vjnl_Create(QZHandle *handle, const VJnlConfig *config,
                                                           QZJnl *errorJournal, uint64_t name) {
    if (handle == nullptr || config == nullptr || config->callbacks == nullptr) {
        report(errorJournal, QZ_E_INVALID);
        return nullptr;
    }
    VJnlCallbacks *cb = config->callbacks;
    // A journal with nothing but a register callback would do nothing at all.
    if (cb->flush == nullptr && cb->messageToJnl == nullptr && cb->statusToJnl == nullptr && cb->concat == nullptr &&
        cb->hasData == nullptr && cb->config == nullptr) {
        report(errorJournal, QZ_E_UNSUPPORTED);
        return nullptr;
    }

    QZPool *pool = config->pool;
    bool ownsPool = false;
    if (pool == nullptr) {
        QZPoolParms pp;
        memset(&pp, 0, sizeof pp);
        pp.attributes = 0x30020001u;
        pp.blockHint = sizeof(VJnl);
        pool = handle->qzPoolCreate != nullptr ? handle->qzPoolCreate(handle, &pp, errorJournal, kPoolName) : nullptr;
        if (pool == nullptr) return nullptr;
        ownsPool = true;
    }
    VJnl *v = static_cast<VJnl *>(pool->qzmAlloc(pool, sizeof(VJnl), QZ_ALLOC_ZERO));
    if (v == nullptr) {
        if (ownsPool) pool->qzmPoolDestroy(pool);
        return nullptr;
    }
    // pool and ownsPool are set before anything else can fail, because freeObject relies on them.
    v->pool = pool;
    v->ownsPool = ownsPool ? 1 : 0;
    v->handle = handle;
    v->callbacks = cb;
    v->parms = config->jnlparms;

    // Bit 0 clear asks for serialisation. The bit is then set in our copy alone, and the caller's
    // config is left as it was.
    if ((v->parms.attributes & 1u) == 0) {
        uint8_t lockParms[24];
        memset(lockParms, 0, sizeof lockParms);
        v->lock = handle->qzLockCreate != nullptr ? handle->qzLockCreate(handle, lockParms, errorJournal, kLockName)
                                                  : nullptr;
        if (v->lock == nullptr) {
            freeObject(v);
            return nullptr;
        }
        // Our lock serialises the backing journal too.
        v->parms.attributes |= 1u;
    }

    // VJNL_NO_BACKING wins over VJNL_LAZY_BACKING. Lazy creation waits for the first operation
    // that needs the journal. With neither flag, a journal without a register callback gets its
    // backing now, and one with the callback waits for vjnlRegisterJnlP.
    if ((config->flags & VJNL_NO_BACKING) != 0) {
        v->noBacking = 1;
    } else if (cb->registerJnl == nullptr || (config->flags & VJNL_LAZY_BACKING) != 0) {
        v->makesBacking = 1;
        if ((config->flags & VJNL_LAZY_BACKING) == 0) {
            // No register call is needed, since this branch is reached only when that callback is
            // null.
            v->backing = makeBacking(v);
            if (v->backing == nullptr) {
                report(errorJournal, QZ_E_NOMEM);
                if (v->lock != nullptr) v->lock->qzLockDestroy(v->lock);
                freeObject(v);
                return nullptr;
            }
            v->backingOwned = 1;
        }
    }

    QZJnl &s = v->head;
    s.magic = QZ_MAGIC_NEVO;
    s.name = name;
    s.Destroy = vjnlDestroy;
    // MessageToBuf, StatusToBuf and Tee have no callback counterpart and go to the backing journal
    // alone.
    s.MessageToBuf = vjnlMessageToBuf;
    s.StatusToBuf = vjnlStatusToBuf;
    s.Tee = vjnlTee;
    s.Flush = cb->flush != nullptr ? vjnlFlushX : vjnlFlush;
    s.MessageToJnl = cb->messageToJnl != nullptr ? vjnlMessageToJnlX : vjnlMessageToJnl;
    s.StatusToJnl = cb->statusToJnl != nullptr ? vjnlStatusToJnlX : vjnlStatusToJnl;
    s.Concat = cb->concat != nullptr ? vjnlConcatX : vjnlConcat;
    s.HasData = cb->hasData != nullptr ? vjnlHasDataX : vjnlHasData;
    s.Config = cb->config != nullptr ? vjnlConfigX : vjnlConfig;
    s.GetLocale = nullptr;
    s.unnamed = nullptr;
    s.RegisterJnlP = vjnlRegisterJnlP;
    return &v->head;
}

}  // extern "C"
