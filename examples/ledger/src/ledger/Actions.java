package ledger;

import java.awt.event.ActionEvent;
import java.awt.event.InputEvent;
import java.awt.event.KeyEvent;
import javax.swing.AbstractAction;
import javax.swing.Action;
import javax.swing.JFrame;
import javax.swing.JMenu;
import javax.swing.JMenuBar;
import javax.swing.JOptionPane;
import javax.swing.JTextField;
import javax.swing.JToolBar;
import javax.swing.KeyStroke;

/** The menus and the tool bar. */
final class Actions {
    private Actions() {}

    static JMenuBar menuBar(JFrame frame, Book book, EntryTable entries) {
        JMenuBar bar = new JMenuBar();
        JMenu file = new JMenu("File");
        file.add(action("Summary", KeyEvent.VK_I, () ->
                JOptionPane.showMessageDialog(frame, book.summary())));
        file.addSeparator();
        file.add(action("Quit", KeyEvent.VK_Q, () -> System.exit(0)));
        JMenu view = new JMenu("View");
        view.add(action("All entries", KeyEvent.VK_A, entries::refresh));
        bar.add(file);
        bar.add(view);
        return bar;
    }

    static JToolBar toolBar(JFrame frame, Book book, EntryTable entries) {
        JToolBar bar = new JToolBar();
        bar.setFloatable(false);
        bar.add(action("All entries", 0, entries::refresh));
        bar.addSeparator();
        JTextField search = new JTextField(20);
        search.addActionListener(e -> entries.filter(search.getText()));
        bar.add(search);
        return bar;
    }

    private static Action action(String name, int key, Runnable run) {
        Action action = new AbstractAction(name) {
            @Override
            public void actionPerformed(ActionEvent e) {
                run.run();
            }
        };
        if (key != 0) {
            action.putValue(Action.ACCELERATOR_KEY, KeyStroke.getKeyStroke(key, InputEvent.CTRL_DOWN_MASK));
        }
        return action;
    }
}
