/*
 * sf_export.h - the one definition of the service's export attribute: every
 * function a host or generated code may call carries SF_EXPORT.
 */
#ifndef SF_EXPORT_H
#define SF_EXPORT_H

#define SF_EXPORT __attribute__((visibility("default")))

#endif /* SF_EXPORT_H */
