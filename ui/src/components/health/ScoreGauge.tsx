// A ring that fills with a 0-100 score, the score in its middle and a caption below.
const RADIUS = 42;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

/** The colour band of a score: the health labels' bounds (71 and 41). */
export function scoreBand(score: number): 'good' | 'fair' | 'poor' {
  if (score >= 71) return 'good';
  if (score >= 41) return 'fair';
  return 'poor';
}

export function ScoreGauge({ score, caption, size = 112, testId }: { score: number; caption?: string; size?: number; testId?: string }) {
  const clamped = Math.max(0, Math.min(100, score));
  const filled = (clamped / 100) * CIRCUMFERENCE;
  return (
    <figure className={`score-gauge ${scoreBand(clamped)}`} data-testid={testId} data-score={clamped}>
      <svg width={size} height={size} viewBox="0 0 100 100" role="img" aria-label={`Score ${clamped} of 100`}>
        <circle className="gauge-track" cx="50" cy="50" r={RADIUS} />
        <circle
          className="gauge-fill"
          cx="50"
          cy="50"
          r={RADIUS}
          strokeDasharray={`${filled} ${CIRCUMFERENCE - filled}`}
          transform="rotate(-90 50 50)"
        />
        <text x="50" y="50" className="gauge-value" textAnchor="middle" dominantBaseline="central">
          {clamped}
        </text>
      </svg>
      {caption && <figcaption>{caption}</figcaption>}
    </figure>
  );
}
