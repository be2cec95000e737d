// fs with the globSync Node 20 lacks; see node20-glob.mjs.
import fs from "node:fs";
import path from "node:path";

export * from "node:fs";
export default fs;

function globOne(pattern) {
  const dir = path.dirname(pattern);
  const name = path.basename(pattern);
  if (/[*?[\]{}]/.test(dir) || /[?[\]{}]/.test(name)) throw new Error(`node20-glob: unsupported pattern ${pattern}`);
  if (!name.includes("*")) return fs.existsSync(pattern) ? [pattern] : [];
  const escaped = name.split("*").map((part) => part.replace(/[.+^$()|\\]/g, "\\$&"));
  const re = new RegExp("^" + escaped.join("[^/]*") + "$");
  let entries;
  try {
    entries = fs.readdirSync(dir);
  } catch {
    return [];
  }
  return entries.filter((e) => !e.startsWith(".") && re.test(e)).map((e) => path.join(dir, e));
}

export const globSync = typeof fs.globSync === "function" ? fs.globSync : (patterns) => [].concat(patterns).flatMap(globOne);
