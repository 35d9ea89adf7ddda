package opener;

import java.awt.Desktop;
import java.io.File;
import java.util.Arrays;
import javax.swing.DefaultListModel;
import javax.swing.JFrame;
import javax.swing.JList;
import javax.swing.JScrollPane;
import javax.swing.SwingUtilities;

/**
 * Receives the documents and URLs that macOS opens with the application. They do not come as
 * arguments: Launch Services sends Apple events, which the runtime hands to the handlers set on
 * java.awt.Desktop. The handlers must be set early in main, before the first event is
 * dispatched, or the documents that started the application are lost. Bundled, for instance, as
 *
 * <pre>
 * scripts/make-bundle.sh --name Opener --launcher build/default/bin/applauncher --jdk $JAVA_HOME \
 *   --main-jar opener.jar --file-type "note,notes:Opener Note" --url-scheme opener \
 *   --identifier com.example.opener --output build
 * </pre>
 */
public final class Opener {
    private static final DefaultListModel<String> opened = new DefaultListModel<>();

    private Opener() {}

    public static void main(String[] args) {
        boolean files = false;
        boolean uris = false;
        if (Desktop.isDesktopSupported()) {
            Desktop desktop = Desktop.getDesktop();
            if (desktop.isSupported(Desktop.Action.APP_OPEN_FILE)) {
                desktop.setOpenFileHandler(event -> {
                    for (File file : event.getFiles()) {
                        show("file " + file);
                    }
                });
                files = true;
            }
            if (desktop.isSupported(Desktop.Action.APP_OPEN_URI)) {
                desktop.setOpenURIHandler(event -> show("url " + event.getURI()));
                uris = true;
            }
        }
        System.out.println("opener: open-file handler " + (files ? "set" : "not supported here"));
        System.out.println("opener: open-URI handler " + (uris ? "set" : "not supported here"));
        System.out.println("opener: arguments " + Arrays.toString(args));
        if (Arrays.asList(args).contains("--exit-after-start")) {
            return;
        }
        SwingUtilities.invokeLater(() -> {
            JFrame frame = new JFrame("Opener");
            frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
            frame.add(new JScrollPane(new JList<>(opened)));
            frame.setSize(480, 320);
            frame.setVisible(true);
        });
    }

    private static void show(String what) {
        System.out.println("opener: " + what);
        SwingUtilities.invokeLater(() -> opened.addElement(what));
    }
}
