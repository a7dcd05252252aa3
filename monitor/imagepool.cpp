/*
 * The images of a group cycle: two buffers taken once per cycle and used
 * for every group in turn, instead of two fresh 210 KB blocks per group
 * (fresh pages from the heap each time). Only the thread running the cycle
 * draws on them; any other caller, and any image beyond the two, gets a
 * block of its own from the local heap, as before.
 */
#include "monitor.h"

#include <string.h>

#define IMAGE_POOL_SIZE 2

static struct {
    volatile LONG owner;                  /* thread running the cycle; 0: none */
    GroupImage *spare[IMAGE_POOL_SIZE];   /* zero-filled, ready for the next check */
} ImagePool;

/* A second cycle on another thread meanwhile (a test's) simply goes without. */
void ImagePoolBegin(void)
{
    InterlockedCompareExchange(&ImagePool.owner, (LONG)GetCurrentThreadId(), 0);
}

static BOOL ImagePoolMine(void)
{
    return ImagePool.owner != 0 && (DWORD)ImagePool.owner == GetCurrentThreadId();
}

void ImagePoolEnd(void)
{
    if (!ImagePoolMine())
        return;
    for (int i = 0; i < IMAGE_POOL_SIZE; i++) {
        if (ImagePool.spare[i])
            LocalFree(ImagePool.spare[i]);
        ImagePool.spare[i] = NULL;
    }
    InterlockedExchange(&ImagePool.owner, 0);
}

GroupImage *ImageAllocate(void)
{
    if (ImagePoolMine()) {
        for (int i = 0; i < IMAGE_POOL_SIZE; i++) {
            GroupImage *image = ImagePool.spare[i];
            if (image) {
                ImagePool.spare[i] = NULL;
                return image;
            }
        }
    }
    return (GroupImage *)LocalAlloc(LPTR, sizeof(GroupImage));
}

DWORD ImageUsedBytes(const GroupImage *image)
{
    DWORD count = image->count < IMAGE_MAX_NAMES ? image->count : IMAGE_MAX_NAMES;
    return (DWORD)offsetof(GroupImage, names) + IMAGE_SLOT_SIZE * count;
}

void ImageRelease(GroupImage *image)
{
    if (!image)
        return;
    if (ImagePoolMine()) {
        for (int i = 0; i < IMAGE_POOL_SIZE; i++) {
            if (!ImagePool.spare[i]) {
                /* Everything after the used slots is zero already. */
                memset(image, 0, ImageUsedBytes(image));
                ImagePool.spare[i] = image;
                return;
            }
        }
    }
    LocalFree(image);
}
