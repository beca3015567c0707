/*
 * qzed_put.h - the VX4 PUT statement: a line assembled from format texts and
 * typed values, stored into a string variable or written to the PUT logger,
 * the block's PUT journal and an attached debugger.
 */
#ifndef QZED_PUT_H
#define QZED_PUT_H

#include <qzed_descr.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QZED_E_PUT_CONVERSION 0x817FF3D4u /* a PUT value could not be converted to text */
#define QZED_E_OUTPUT_FULL    0x817FF302u /* the output journal is full or not available */
#define QZED_E_DEBUG_SEND     0x817FF361u /* sending to the debugger failed */
#define QZED_E_TRANSCODE      0x817FF382u /* a character could not be transcoded */
#define QZED_JNL_NO_ROOM      0x803FC0C9u /* journal status: it cannot take more output */

/* A debugger connection (outside the library): only its send operation is
 * used. length is in bytes on the way in and the bytes sent on the way out;
 * flags is 0; result receives the connection's own word; messages go to the
 * environment's messageService. Any status other than 0 is a failure. */
typedef struct QZEDDebugConnection QZEDDebugConnection;
struct QZEDDebugConnection {
    QZStatus (*send)(QZEDDebugConnection *c, const void *bytes, uint64_t *length, uint32_t flags,
                     uint64_t *result, QZJnl *messageService);
};

/* What QZEDS.debugger points at while a debugger is attached. QZEDS.
 * debugTranscoder is then a QZTP from QZChar to the debugger's encoding (NULL:
 * the digits of a length go as ASCII). */
typedef struct QZEDDebugger {
    QZEDDebugConnection *connection;
} QZEDDebugger;

/*
 * qzed_put(env, block, target or NULL, groups..., NULL): each group is a
 * format text (const QZChar *), its length (int32_t; negative: up to its 0)
 * and the arguments of its directives in order:
 *   %%  a percent sign          %a  _VX4String *
 *   %d  int32_t, int32_t ind    %l  int64_t, int32_t ind
 *   %f  double, int32_t digits  %g  double (as float), int32_t digits
 *   %o  int32_t p, int32_t s, decsext *, int32_t ind
 *   %p  date *, int32_t ind     %q  time *, int32_t ind    %r  timestamp *, int32_t ind
 *   %s  const QZChar *, int64_t length                      %v  int32_t length, const QZChar *
 *   %t  QZEDSC_STRING *         %u  QZEDSC_CHARSTRING * (binary)
 *   %h  const char *, int64_t length, int32_t encoding      %x  const void *, int64_t length
 * Any other directive character is dropped and reads nothing. With a target
 * the line is moved into it and nothing is written; without one the line
 * goes to the PUT logger (level 4), the block's putJournal and the debugger.
 * Without a target and without a putJournal nothing is read or written.
 */
QZED_EXPORT void qzed_put(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_STRING *target, ...);

/*
 * PUT INTO a string variable. work is a pair of descriptors the calling
 * method keeps for the statement (qzed_putwork on entry, qzed_putworkfree on
 * exit): the line and each converted piece are built in their buffers, which
 * stay for the next pass, so a statement run again allocates nothing new.
 * The groups are as for qzed_put; the line keeps at most 32767 characters and
 * is assigned to target. With rest (a QZChar string of 32767 characters, or
 * NULL) the line begins with the target's own text, which is not among the
 * groups: a varying target of a fixed encoding keeps it in place and has the
 * rest joined on through rest, any other target is read first.
 */
struct _VX4String;
QZED_EXPORT void qzed_putwork(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_STRING *work);
QZED_EXPORT void qzed_putworkfree(QZEDSC_STRING *work);
QZED_EXPORT void qzed_putinto(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_STRING *work, struct _VX4String *target,
                              struct _VX4String *rest, ...);

/* Sends the decimal digits of n and a line feed; a failure is reported
 * (unless the block is quiet) and ends the call with status 2. */
QZED_EXPORT void qzed_send_num(QZEDSC_EXEC *block, QZEDS *env, QZEDDebugConnection *connection, uint64_t n);
/* One send of the connection; a failure as for qzed_send_num. */
QZED_EXPORT void qzed_debug_send(QZEDSC_EXEC *block, QZEDS *env, QZEDDebugConnection *connection,
                                 const void *bytes, uint64_t length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZED_PUT_H */
