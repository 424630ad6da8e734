/* The least an X11 client can do to scroll a box of the marquee's size one
 * pixel every 20 ms: no toolkit, the server shifts the box (CopyArea) and one
 * new column of pixels is sent (PutImage), then one flush. What this costs,
 * in the client and in the X server, is the floor under any marquee that
 * moves at that pace.
 *   scroll_floor            (DISPLAY names the X server; runs until killed) */
#include <xcb/xcb.h>

#include <stdint.h>
#include <stdlib.h>
#include <time.h>

int main(void)
{
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c))
        return 2;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t window = xcb_generate_id(c);
    const uint32_t back[] = {screen->black_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 304, 129, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, back);
    xcb_map_window(c, window);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, NULL);
    xcb_flush(c);

    uint32_t column[17];
    unsigned step = 0;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_nsec += 20000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
        xcb_generic_event_t *event;
        while ((event = xcb_poll_for_event(c)))
            free(event);
        if (xcb_connection_has_error(c))
            return 0;
        xcb_copy_area(c, window, window, gc, 129, 48, 128, 48, 88, 17);
        for (int i = 0; i < 17; ++i)
            column[i] = ((step + i) / 7) % 2 ? 0xffff00 : 0;
        ++step;
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, 1, 17, 216, 48, 0, screen->root_depth, sizeof column,
                      (const uint8_t *)column);
        xcb_flush(c);
    }
}
