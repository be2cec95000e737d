// Node 20 has no fs.globSync, which rulesync imports by name. Loaded with `--import`, this
// registers a resolve hook that hands rulesync's imports of "fs" a module re-exporting fs plus a
// globSync covering the patterns rulesync passes: an exact path, or a folder followed by a file-name
// pattern using `*`. Any other pattern throws, so a peer upgrade that needs more is noticed instead
// of measured wrongly.
import { register } from "node:module";

const shim = new URL("./node20-fs-shim.mjs", import.meta.url).href;
const hooks = `
export async function resolve(specifier, context, next) {
  if ((specifier === "fs" || specifier === "node:fs") && context.parentURL && context.parentURL.includes("/rulesync/"))
    return { url: ${JSON.stringify(shim)}, shortCircuit: true };
  return next(specifier, context);
}`;
register("data:text/javascript," + encodeURIComponent(hooks));
