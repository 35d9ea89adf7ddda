package ledger;

import java.awt.BorderLayout;
import java.awt.Dimension;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.time.Duration;
import java.util.List;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JScrollPane;
import javax.swing.JSplitPane;
import javax.swing.JTabbedPane;
import javax.swing.SwingUtilities;
import javax.swing.UIManager;
import javax.swing.WindowConstants;

/**
 * A small bookkeeping program: accounts in a tree, their entries in a sortable table, an entry
 * form and an HTML report. It prints "ledger: window shown" once its first window is on the
 * screen; with --exit-after-start it then closes, so that a training run or a benchmark can run
 * it to the point that users wait for.
 */
public final class Ledger {
    private Ledger() {}

    public static void main(String[] args) throws Exception {
        final boolean exitAfterStart = List.of(args).contains("--exit-after-start");
        final long startNanos = System.nanoTime();
        UIManager.setLookAndFeel(UIManager.getCrossPlatformLookAndFeelClassName());
        final Book book = Book.sample(2026, 40);
        SwingUtilities.invokeLater(() -> show(book, exitAfterStart, startNanos));
    }

    private static void show(Book book, boolean exitAfterStart, long startNanos) {
        JFrame frame = new JFrame("Ledger");
        frame.setDefaultCloseOperation(WindowConstants.EXIT_ON_CLOSE);
        EntryTable entries = new EntryTable(book);
        AccountTree accounts = new AccountTree(book, entries::showAccount);
        JTabbedPane tabs = new JTabbedPane();
        tabs.addTab("Entries", entries.component());
        tabs.addTab("New entry", new EntryForm(book, entries::refresh).component());
        tabs.addTab("Report", Report.component(book));
        JSplitPane split =
                new JSplitPane(JSplitPane.HORIZONTAL_SPLIT, new JScrollPane(accounts.component()), tabs);
        split.setDividerLocation(220);
        JLabel status = new JLabel(book.summary());
        frame.setJMenuBar(Actions.menuBar(frame, book, entries));
        frame.getContentPane().add(Actions.toolBar(frame, book, entries), BorderLayout.NORTH);
        frame.getContentPane().add(split, BorderLayout.CENTER);
        frame.getContentPane().add(status, BorderLayout.SOUTH);
        frame.setPreferredSize(new Dimension(960, 640));
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowOpened(WindowEvent e) {
                long ms = Duration.ofNanos(System.nanoTime() - startNanos).toMillis();
                System.out.println("ledger: window shown (" + ms + " ms after main)");
                System.out.flush();
                if (exitAfterStart) {
                    frame.dispose();
                    System.exit(0);
                }
            }
        });
        frame.pack();
        frame.setLocationRelativeTo(null);
        frame.setVisible(true);
    }
}
