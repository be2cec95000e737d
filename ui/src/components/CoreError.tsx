// A core error as the user reads it: the interface's own words first, the core's text below them
// for diagnostics. A text the interface has no words for is shown as it is.
import { explainCoreError, type ErrorPlace } from '../lib/coreErrors';

export function CoreError({ text, place = 'any', testId, children }: {
  text: string; place?: ErrorPlace; testId?: string; children?: React.ReactNode;
}) {
  const said = explainCoreError(text, place);
  return (
    <div className="error-box" role="alert" data-testid={testId}>
      <p className="core-error-said">{said ?? text}</p>
      {said && <p className="core-error-text small">Details: <code>{text}</code></p>}
      {children}
    </div>
  );
}
