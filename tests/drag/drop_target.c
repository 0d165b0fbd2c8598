/* A GTK window that accepts text/uri-list drops and reports on stdout what it was given:
 *   ready                                  the window is mapped
 *   motion <n> actions <a> suggested <s>   each XdndPosition (GdkDragAction bits: copy 2, move 4)
 *   leave                                  the drag left without dropping
 *   action <a>                             the action of the drop that is being received
 *   uri-list <hex>                         the raw bytes of the dropped uri-list
 *   path <path>                            each URI decoded by GLib's g_filename_from_uri
 *   drop <n>                               a drop was received in full
 *
 * usage: vorla_drop_target copy|move <title> <x> <y>
 * "copy" accepts each position as a copy; "move" answers every position with a move instead,
 * as a file manager does while Shift is held.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GdkDragAction answer = GDK_ACTION_COPY;
static int motions = 0;
static int drops = 0;

static void say (const char* line)
{
    printf ("%s\n", line);
    fflush (stdout);
}

static gboolean on_map (GtkWidget* widget, GdkEvent* event, gpointer data)
{
    (void) widget; (void) event; (void) data;
    say ("ready");
    return FALSE;
}

static gboolean on_motion (GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data)
{
    (void) widget; (void) x; (void) y; (void) data;
    printf ("motion %d actions %d suggested %d\n", ++motions,
            (int) gdk_drag_context_get_actions (context),
            (int) gdk_drag_context_get_suggested_action (context));
    fflush (stdout);
    gdk_drag_status (context, answer, time);
    return TRUE;
}

static void on_leave (GtkWidget* widget, GdkDragContext* context, guint time, gpointer data)
{
    (void) widget; (void) context; (void) time; (void) data;
    say ("leave");
}

static void on_received (GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                         GtkSelectionData* selection, guint info, guint time, gpointer data)
{
    (void) widget; (void) x; (void) y; (void) info; (void) time; (void) data;

    printf ("action %d\n", (int) gdk_drag_context_get_selected_action (context));

    const guchar* bytes = gtk_selection_data_get_data (selection);
    const gint length = gtk_selection_data_get_length (selection);

    printf ("uri-list ");
    for (gint i = 0; i < length; ++i)
        printf ("%02x", bytes[i]);
    printf ("\n");

    gchar** uris = gtk_selection_data_get_uris (selection);

    for (gchar** uri = uris; uri != NULL && *uri != NULL; ++uri)
    {
        GError* error = NULL;
        gchar* path = g_filename_from_uri (*uri, NULL, &error);

        if (path != NULL)
            printf ("path %s\n", path);
        else
            printf ("path-error %s\n", error->message);

        g_free (path);
        g_clear_error (&error);
    }

    g_strfreev (uris);
    printf ("drop %d\n", ++drops);
    fflush (stdout);
}

int main (int argc, char* argv[])
{
    gtk_init (&argc, &argv);

    if (argc != 5 || (strcmp (argv[1], "copy") != 0 && strcmp (argv[1], "move") != 0))
    {
        fprintf (stderr, "usage: vorla_drop_target copy|move <title> <x> <y>\n");
        return 2;
    }

    answer = strcmp (argv[1], "move") == 0 ? GDK_ACTION_MOVE : GDK_ACTION_COPY;

    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title (GTK_WINDOW (window), argv[2]);
    gtk_window_set_default_size (GTK_WINDOW (window), 400, 300);
    gtk_window_move (GTK_WINDOW (window), atoi (argv[3]), atoi (argv[4]));

    /* Positions are answered by on_motion; GTK fetches the data and finishes the drop. */
    static const GtkTargetEntry targets[] = { { (gchar*) "text/uri-list", 0, 0 } };
    gtk_drag_dest_set (window, GTK_DEST_DEFAULT_DROP, targets, 1,
                       GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);

    g_signal_connect (window, "map-event", G_CALLBACK (on_map), NULL);
    g_signal_connect (window, "drag-motion", G_CALLBACK (on_motion), NULL);
    g_signal_connect (window, "drag-leave", G_CALLBACK (on_leave), NULL);
    g_signal_connect (window, "drag-data-received", G_CALLBACK (on_received), NULL);
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), NULL);

    gtk_widget_show_all (window);
    gtk_main();
    return 0;
}
