// The floor of the start-up benchmark: a bare GTK 3 + WebKitGTK window making
// the same hand-over as zorvs (a 700x520 splash, then a 1400x900 main window
// once its page has loaded, the splash closed), with nothing of ours in it.
// Built by startup.mjs with the system's compiler and pkg-config.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static GtkWidget* splash;
static GtkWidget* main_window;

static GtkWidget* window_with_page(int width, int height, const char* html) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Zorvs");
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* view = webkit_web_view_new();
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "about:blank");
    gtk_container_add(GTK_CONTAINER(window), view);
    return window;
}

static void main_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED || splash == NULL) return;
    gtk_widget_show_all(main_window);
    gtk_widget_destroy(splash);
    splash = NULL;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    splash = window_with_page(700, 520, "<html><body><p>Loading</p></body></html>");
    gtk_widget_show_all(splash);
    main_window = window_with_page(1400, 900, "<html><body><p>Main</p></body></html>");
    g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(gtk_bin_get_child(GTK_BIN(main_window)), "load-changed", G_CALLBACK(main_loaded), NULL);
    gtk_widget_realize(main_window);
    gtk_main();
    return 0;
}
