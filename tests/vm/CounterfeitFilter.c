/* An nbdkit filter that makes the stick below it a counterfeit: it claims the size of what it
 * filters but keeps only the first real-size bytes. Past them, mode=drop forgets every write and
 * reads zeros, as sticks whose controller lies about their flash do; mode=wrap lands each byte at
 * its offset modulo real-size, over the oldest data, as sticks do whose address lines are cut.
 *
 *   nbdkit --filter=PATH/nbdkit-tovek-counterfeit-filter.so file IMAGE real-size=BYTES mode=drop|wrap
 */
#include <nbdkit-filter.h>

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>


static int64_t real_size = -1;
static int wraps = 0;

static int counterfeit_config(nbdkit_next_config *next, nbdkit_backend *nxdata, const char *key, const char *value)
{
    if (strcmp(key, "real-size") == 0) {
        real_size = nbdkit_parse_size(value);
        return real_size > 0 ? 0 : -1;
    }
    if (strcmp(key, "mode") == 0) {
        if (strcmp(value, "wrap") != 0 && strcmp(value, "drop") != 0) {
            nbdkit_error("mode must be drop or wrap, not %s", value);
            return -1;
        }
        wraps = strcmp(value, "wrap") == 0;
        return 0;
    }
    return next(nxdata, key, value);
}

static int counterfeit_config_complete(nbdkit_next_config_complete *next, nbdkit_backend *nxdata)
{
    if (real_size <= 0) {
        nbdkit_error("real-size=BYTES is needed");
        return -1;
    }
    return next(nxdata);
}

/* Zeroing, trimming and extents would reach the flash by other ways than pwrite; nbdkit turns a
 * zero request into writes instead, and the others are not offered. */
static int counterfeit_can_zero(nbdkit_next *next, void *handle)
{
    (void)next;
    (void)handle;
    return NBDKIT_ZERO_EMULATE;
}

static int counterfeit_can_not(nbdkit_next *next, void *handle)
{
    (void)next;
    (void)handle;
    return 0;
}

static int counterfeit_can_cache(nbdkit_next *next, void *handle)
{
    (void)next;
    (void)handle;
    return NBDKIT_CACHE_NONE;
}

/* The part of [offset, offset + count) that lies in one stretch of the flash: how long it is, and
 * where it lands (-1 when it is dropped). */
static uint32_t stretch(uint64_t offset, uint32_t count, int64_t *lands)
{
    const uint64_t real = (uint64_t)real_size;
    const uint64_t within = offset % real;
    const uint64_t left = real - within;
    *lands = offset < real || wraps ? (int64_t)within : -1;
    return count < left ? count : (uint32_t)left;
}

static int counterfeit_pread(nbdkit_next *next, void *handle, void *buf, uint32_t count, uint64_t offset,
                             uint32_t flags, int *err)
{
    (void)handle;
    char *bytes = buf;
    while (count > 0) {
        int64_t lands;
        const uint32_t part = stretch(offset, count, &lands);
        if (lands < 0)
            memset(bytes, 0, part);
        else if (next->pread(next, bytes, part, (uint64_t)lands, flags, err) == -1)
            return -1;
        bytes += part;
        offset += part;
        count -= part;
    }
    return 0;
}

static int counterfeit_pwrite(nbdkit_next *next, void *handle, const void *buf, uint32_t count, uint64_t offset,
                              uint32_t flags, int *err)
{
    (void)handle;
    const char *bytes = buf;
    while (count > 0) {
        int64_t lands;
        const uint32_t part = stretch(offset, count, &lands);
        if (lands >= 0 && next->pwrite(next, bytes, part, (uint64_t)lands, flags, err) == -1)
            return -1;
        bytes += part;
        offset += part;
        count -= part;
    }
    return 0;
}

static struct nbdkit_filter filter = {
    .name = "tovek-counterfeit",
    .longname = "a stick that keeps less than it claims",
    .config = counterfeit_config,
    .config_complete = counterfeit_config_complete,
    .config_help = "real-size=BYTES  what the flash keeps\nmode=drop|wrap   what becomes of the rest",
    .can_zero = counterfeit_can_zero,
    .can_fast_zero = counterfeit_can_not,
    .can_trim = counterfeit_can_not,
    .can_extents = counterfeit_can_not,
    .can_cache = counterfeit_can_cache,
    .pread = counterfeit_pread,
    .pwrite = counterfeit_pwrite,
};

NBDKIT_REGISTER_FILTER(filter)
