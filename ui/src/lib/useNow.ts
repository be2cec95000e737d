// The current time for relative times shown on screen ("just now", "2 min ago"), renewed on an
// interval while the component is mounted, so a time read once does not stay "just now".
import { useEffect, useState } from 'react';

export function useNow(intervalMs: number): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}
