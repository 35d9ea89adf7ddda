package train;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.TreeSet;

// The application of the training tests: prints its arguments; --fail exits with 3, --hang never
// ends, --litter writes a file into its own bundle's Contents/app.
public final class TrainApp {
    public static void main(String[] args) throws Exception {
        List<String> list = Arrays.asList(args);
        if (list.contains("--fail")) {
            System.exit(3);
        }
        System.out.println("train-app " + String.join(" ", new TreeSet<>(list)));
        if (list.contains("--litter")) {
            Path launcher = Path.of(System.getProperty("tarnwick.app-path"));
            Files.writeString(launcher.getParent().resolveSibling("app").resolve("litter.txt"), "x");
        }
        if (list.contains("--hang")) {
            Thread.sleep(Long.MAX_VALUE);
        }
    }
}
