/*
 * The order of an image's names: ImageCompareNames (lstrcmpiA), names it
 * calls equal in byte order. Comparing names by lstrcmpiA costs a locale
 * lookup per comparison, about 150,000 of them for 10,000 names; instead
 * each name's sort key is taken once from the platform (LCMapStringA for the
 * thread's locale, case ignored: what lstrcmpiA compares by) and the keys
 * are compared bytewise. Where two keys are equal, or a key could not be
 * had, the names themselves decide as before, so the order (and with it
 * every image and cache file) is the one lstrcmpiA gives.
 */
#include "monitor.h"

#include <stdlib.h>
#include <string.h>

/* Room for the key of a 20-byte name; a longer key is not taken and that
 * name is compared by lstrcmpiA. */
#define IMAGE_KEY_MAX 128

typedef struct ImageSortEntry {
    const BYTE *key;    /* NULL: no key, the names decide */
    int keyLength;      /* bytes, terminator included */
    const char *name;   /* the slot, in a copy of the names */
} ImageSortEntry;

int ImageCompareSlots(LPCSTR a, LPCSTR b)
{
    if (strcmp(a, b) == 0)
        return 0;
    int c = ImageCompareNames(a, b);
    return c != 0 ? c : strcmp(a, b);
}

static int __cdecl ImageSlotOrder(const void *a, const void *b)
{
    return ImageCompareSlots((LPCSTR)a, (LPCSTR)b);
}

static int ImageKeyOrder(const ImageSortEntry *x, const ImageSortEntry *y)
{
    if (x->key && y->key) {
        int shorter = x->keyLength < y->keyLength ? x->keyLength : y->keyLength;
        int c = memcmp(x->key, y->key, (size_t)shorter);
        if (c != 0)
            return c;
        if (x->keyLength != y->keyLength)
            return x->keyLength < y->keyLength ? -1 : 1;
    }
    return ImageCompareSlots(x->name, y->name);
}

/* A merge sort of entry pointers, from `from` into `to` (both count long;
 * `from` is used as scratch): stable, and moving pointers rather than the
 * entries. */
static void ImageMergeSort(const ImageSortEntry **from, const ImageSortEntry **to, DWORD count)
{
    /* Runs of 8 by insertion, then runs doubled until one is left. */
    const DWORD run = 8;
    for (DWORD start = 0; start < count; start += run) {
        DWORD end = start + run < count ? start + run : count;
        for (DWORD i = start + 1; i < end; i++) {
            const ImageSortEntry *e = from[i];
            DWORD j = i;
            while (j > start && ImageKeyOrder(from[j - 1], e) > 0) {
                from[j] = from[j - 1];
                j--;
            }
            from[j] = e;
        }
    }
    const ImageSortEntry **source = from, **target = to;
    for (DWORD width = run; width < count; width *= 2) {
        for (DWORD left = 0; left < count; left += 2 * width) {
            DWORD middle = left + width < count ? left + width : count;
            DWORD right = left + 2 * width < count ? left + 2 * width : count;
            DWORD i = left, j = middle, k = left;
            while (i < middle && j < right)
                target[k++] = ImageKeyOrder(source[j], source[i]) < 0 ? source[j++] : source[i++];
            while (i < middle)
                target[k++] = source[i++];
            while (j < right)
                target[k++] = source[j++];
        }
        const ImageSortEntry **swap = source;
        source = target;
        target = swap;
    }
    if (source != to)
        memcpy(to, source, sizeof *to * count);
}

void ImageSortNames(GroupImage *image)
{
    DWORD count = image->count > IMAGE_MAX_NAMES ? IMAGE_MAX_NAMES : image->count;
    if (count < 2)
        return;
    /* One block: the entries, two arrays of pointers to them, a copy of the
     * names, the keys packed behind. Not zero-filled: the key area's pages
     * are touched only as far as keys are written. */
    SIZE_T entries = sizeof(ImageSortEntry) * count;
    SIZE_T pointers = sizeof(ImageSortEntry *) * count;
    SIZE_T names = (SIZE_T)IMAGE_SLOT_SIZE * count;
    BYTE *block = (BYTE *)LocalAlloc(LMEM_FIXED, entries + 2 * pointers + names +
                                                     (SIZE_T)IMAGE_KEY_MAX * count);
    if (!block) {
        /* Short of memory the names are compared directly: slower, same order. */
        qsort(image->names, count, IMAGE_SLOT_SIZE, ImageSlotOrder);
        return;
    }
    ImageSortEntry *entry = (ImageSortEntry *)block;
    const ImageSortEntry **order = (const ImageSortEntry **)(block + entries);
    const ImageSortEntry **scratch = order + count;
    char *copy = (char *)(block + entries + 2 * pointers);
    BYTE *key = block + entries + 2 * pointers + names;
    memcpy(copy, image->names, names);

    LCID locale = GetThreadLocale();
    for (DWORD i = 0; i < count; i++) {
        entry[i].name = copy + (SIZE_T)i * IMAGE_SLOT_SIZE;
        int length = LCMapStringA(locale, LCMAP_SORTKEY | NORM_IGNORECASE, entry[i].name, -1,
                                  (LPSTR)key, IMAGE_KEY_MAX);
        entry[i].key = length > 0 ? key : NULL;
        entry[i].keyLength = length;
        if (length > 0)
            key += length;
        scratch[i] = &entry[i];
    }
    ImageMergeSort(scratch, order, count);
    for (DWORD i = 0; i < count; i++)
        memcpy(image->names[i], order[i]->name, IMAGE_SLOT_SIZE);
    LocalFree(block);
}
