package ledger;

import java.util.List;
import java.util.Map;
import java.util.function.Consumer;
import javax.swing.JComponent;
import javax.swing.JTree;
import javax.swing.tree.DefaultMutableTreeNode;
import javax.swing.tree.DefaultTreeCellRenderer;
import javax.swing.tree.TreeSelectionModel;

/** The accounts by group; choosing one shows its entries. */
final class AccountTree {
    private final JTree tree;

    AccountTree(Book book, Consumer<Book.Account> onChoose) {
        DefaultMutableTreeNode root = new DefaultMutableTreeNode("Book");
        for (Map.Entry<String, List<Book.Account>> group : book.groups().entrySet()) {
            DefaultMutableTreeNode node = new DefaultMutableTreeNode(group.getKey());
            for (Book.Account account : group.getValue()) {
                node.add(new DefaultMutableTreeNode(account, false));
            }
            root.add(node);
        }
        tree = new JTree(root);
        tree.getSelectionModel().setSelectionMode(TreeSelectionModel.SINGLE_TREE_SELECTION);
        for (int row = 0; row < tree.getRowCount(); row++) {
            tree.expandRow(row);
        }
        tree.setCellRenderer(new DefaultTreeCellRenderer() {
            @Override
            public java.awt.Component getTreeCellRendererComponent(JTree t, Object value, boolean selected,
                    boolean expanded, boolean leaf, int row, boolean focus) {
                super.getTreeCellRendererComponent(t, value, selected, expanded, leaf, row, focus);
                Object user = ((DefaultMutableTreeNode) value).getUserObject();
                if (user instanceof Book.Account account) {
                    setText(account.name() + "  " + Book.money(book.balance(account)));
                }
                return this;
            }
        });
        tree.addTreeSelectionListener(e -> {
            Object node = tree.getLastSelectedPathComponent();
            Object user = node instanceof DefaultMutableTreeNode n ? n.getUserObject() : null;
            onChoose.accept(user instanceof Book.Account account ? account : null);
        });
    }

    JComponent component() {
        return tree;
    }
}
