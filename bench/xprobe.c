// Pixel probe for bench/compare.sh: reads one pixel of the root window straight from the X
// server, so that start-up and key-to-screen latency are measured the same way for every
// terminal.
//   xprobe wait X Y      prints the wall-clock time at which (X, Y) first turns magenta
//   xprobe keys X Y N    N times: sends a key (XTest) and times until the pixel changes;
//                        prints one latency in milliseconds per line
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// From X11/extensions/XTest.h, which only the -dev package ships.
extern int XTestFakeKeyEvent(Display*, unsigned int, Bool, unsigned long);

static double now(clockid_t c) {
    struct timespec t;
    clock_gettime(c, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static unsigned long pixel(Display* d, int x, int y) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
}

static int magenta(unsigned long p) {
    const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    return r > 180 && g < 90 && b > 180;
}

static void pause_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: xprobe wait X Y | xprobe keys X Y N\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "xprobe: no display\n");
        return 1;
    }
    const int x = atoi(argv[2]), y = atoi(argv[3]);
    if (strcmp(argv[1], "wait") == 0) {
        const double end = now(CLOCK_MONOTONIC) + 20;
        while (now(CLOCK_MONOTONIC) < end) {
            if (magenta(pixel(d, x, y))) {
                printf("%.6f\n", now(CLOCK_REALTIME));
                return 0;
            }
            pause_ms(1);
        }
        return 1;
    }
    const int n = argc > 4 ? atoi(argv[4]) : 100;
    const unsigned code = XKeysymToKeycode(d, XK_x);
    for (int i = 0; i < n; ++i) {
        const unsigned long before = pixel(d, x, y);
        const double t0 = now(CLOCK_MONOTONIC);
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
        XFlush(d);
        double t1 = 0;
        while (now(CLOCK_MONOTONIC) - t0 < 2) {
            if (pixel(d, x, y) != before) {
                t1 = now(CLOCK_MONOTONIC);
                break;
            }
        }
        if (t1 > 0) printf("%.2f\n", (t1 - t0) * 1000);
        fflush(stdout);
        pause_ms(40 + (i * 7) % 30);  // off the display's beat
    }
    return 0;
}
