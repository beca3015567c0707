/*
 * qzed_stream.h - text streams into descriptors: a long value that arrives in
 * chunks is transcoded (NCHAR, CHAR) or copied (BINARY) and appended chunk by
 * chunk, a transcoding state carrying split characters across chunks.
 *
 * Opening clears the state; closing pads a fixed target. The first chunk of a
 * stream starts a target that is null, or fixed and full (as a fresh fixed
 * descriptor is: blanks at its whole length), empty. A chunk answers 0, or a
 * status with nothing consumed: 0x817FF409 when an earlier chunk failed and
 * left the target null, 0x817FF1A4 when the target has no room left for any
 * of a non-empty chunk.
 */
#ifndef QZED_STREAM_H
#define QZED_STREAM_H

#include <qzed_descr.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Descriptor flags: a stream is being received (set by the first chunk,
 * cleared by closing). */
#define QZED_DF_STREAMING 0x8000u

/* The state: at least two 64-bit words owned by the caller; word 1 reports
 * the chunk bytes consumed (partial characters kept in word 0 included). */
QZED_EXPORT int32_t qzed_initstreamtostr(QZEDSC_EXEC *gcb, QZEDS *qzeds, uint64_t *state);
QZED_EXPORT int32_t qzed_initstreamtocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, uint64_t *state);
QZED_EXPORT int32_t qzed_initstreamtobstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, uint64_t *state);

/* chunk of length bytes in encoding; *consumed: how much was taken (the
 * rest is the caller's to offer again). */
QZED_EXPORT uint32_t qzed_streamtostr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *chunk, uint64_t length,
                                      uint64_t *consumed, int32_t encoding, uint64_t *state, QZEDSC_STRING *target);
QZED_EXPORT uint32_t qzed_streamtocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *chunk, uint64_t length,
                                       uint64_t *consumed, int32_t encoding, uint64_t *state,
                                       QZEDSC_CHARSTRING *target);
QZED_EXPORT uint32_t qzed_streamtobstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *chunk, uint64_t length,
                                       uint64_t *consumed, QZEDSC_CHARSTRING *target);

/* A fixed target is padded (blanks; zero bytes for BINARY) to its length; a
 * null one stays null in SQL-null mode, else becomes blanks. */
QZED_EXPORT int32_t qzed_termstreamtostr(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_STRING *target);
QZED_EXPORT int32_t qzed_termstreamtocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *target);
QZED_EXPORT int32_t qzed_termstreamtobstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *target);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZED_STREAM_H */
