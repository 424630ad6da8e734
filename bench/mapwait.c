/* Starts a program and prints how long it took until its first top-level
 * window was mapped, in milliseconds, followed by the program's process id.
 * The program is left running, its standard output sent to standard error.
 *   mapwait PROGRAM [ARGS...]        (DISPLAY names the X server) */
#include <xcb/xcb.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: mapwait PROGRAM [ARGS...]\n");
        return 2;
    }
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "mapwait: cannot reach the X server\n");
        return 2;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t ck = xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_request_check(c, ck));

    signal(SIGCHLD, SIG_DFL);
    const double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        /* The program's output must not hold the caller's pipe open. */
        dup2(2, 1);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    if (pid < 0)
        return 2;
    xcb_generic_event_t *e;
    while ((e = xcb_wait_for_event(c))) {
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            xcb_map_notify_event_t *m = (xcb_map_notify_event_t *)e;
            if (m->event == root && !m->override_redirect) {
                printf("%.1f %d\n", now_ms() - start, (int)pid);
                free(e);
                xcb_disconnect(c);
                return 0;
            }
        }
        free(e);
    }
    fprintf(stderr, "mapwait: the X server went away\n");
    return 1;
}
